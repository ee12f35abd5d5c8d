// The drop readers over byte buffers and streams, and the private staging of virtual files.
#include "platform/drop_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "base/fd.h"
#include "base/unicode.h"

namespace meridoka::platform::drop {

namespace fs = std::filesystem;

namespace {

std::mutex g_log_mu;
LogFn g_log;  // empty: lines are discarded

std::mutex g_fmt_mu;
// Filled on the first call of fmts, under g_fmt_mu.
FormatIds g_fmts;
std::map<std::string, std::uint32_t, std::less<>> g_names;
std::uint32_t g_next_id = 0xC000;

// Reads four little-endian bytes with no bounds check: the caller must know that off + 4 lies
// within b.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::uint32_t>(b[off]) | static_cast<std::uint32_t>(b[off + 1]) << 8 |
         static_cast<std::uint32_t>(b[off + 2]) << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24;
}

// Appends v with the lowest byte first, the order u32_at reads: 20 becomes the bytes 20, 0, 0, 0.
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// UTF-16 units from off up to the first NUL or the end (at most max units).
std::u16string units_at(const std::vector<std::uint8_t>& b, std::size_t off, std::size_t max, std::size_t* used) {
  // The count stored in used includes the NUL when one was met, so used > s.size() tells a
  // terminated string from one cut off by max or by the end of the block. An odd byte left at the
  // end is ignored.
  std::u16string s;
  std::size_t i = 0;
  for (; i < max && off + 2 * i + 1 < b.size(); ++i) {
    char16_t u = static_cast<char16_t>(b[off + 2 * i] | (b[off + 2 * i + 1] << 8));
    if (u == 0) {
      ++i;
      break;
    }
    s.push_back(u);
  }
  if (used) *used = i;
  return s;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// The block is built once here, and each successful get_data hands out a copy of it.
FileListData::FileListData(const std::vector<std::string>& paths) : block_(make_hdrop(paths)) {}

std::int32_t FileListData::get_data(std::uint32_t cf, std::int32_t, std::uint32_t tymed, Medium* out) {
  // tymed is a mask of the media the caller accepts, so it is tested by bit and not for equality.
  // The index parameter has no influence.
  if (cf != CF_HDROP || !(tymed & TYMED_HGLOBAL) || !out) return DV_E_FORMATETC;
  out->tymed = TYMED_HGLOBAL;
  out->bytes = block_;
  return S_OK;
}

void set_logger(LogFn fn) {
  std::lock_guard<std::mutex> g(g_log_mu);
  g_log = std::move(fn);
}

void log(const std::string& line) noexcept {
  try {
    LogFn fn;
    {
      // Only the copy is made under the lock. The function runs after its release, so a logger
      // that itself calls log or set_logger does not deadlock.
      std::lock_guard<std::mutex> g(g_log_mu);
      fn = g_log;
    }
    if (fn) fn(line);
  } catch (...) {
    // Logging never throws: a line that cannot be written is dropped.
  }
}

std::string hresult_hex(std::int32_t hr) {
  static const char* digits = "0123456789abcdef";
  std::uint32_t v = static_cast<std::uint32_t>(hr);
  std::string out;
  // A do loop, so that zero still gives one digit: 0 becomes "0x0", while -1, taken as unsigned,
  // becomes "0xffffffff".
  do {
    out.insert(out.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v);
  return "0x" + out;
}

// The same name gets the same id for the life of the process; a new one takes the next number,
// 0xC000 first, then 0xC001. An empty name gets none. No lock is taken here: fmts calls this while
// holding g_fmt_mu.
std::optional<std::uint32_t> reg_fmt(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto it = g_names.find(name);
  if (it != g_names.end()) return it->second;
  std::uint32_t id = g_next_id++;
  g_names.emplace(std::string(name), id);
  return id;
}

FormatIds fmts() {
  std::lock_guard<std::mutex> g(g_fmt_mu);
  // fd doubles as the mark that all three ids are set; the lock is held throughout, so no other
  // caller of fmts sees them half filled.
  if (!g_fmts.fd) {
    g_fmts.fd = reg_fmt("FileGroupDescriptorW");
    g_fmts.fc = reg_fmt("FileContents");
    g_fmts.fnw = reg_fmt("FileNameW");
  }
  return g_fmts;
}

// Lays out a 20-byte header, then each path in UTF-16 with its NUL, then one more NUL that ends
// the list. The single path "/a" takes 20 + 6 + 2 = 28 bytes, and pFiles is 20 because the names
// start right after the header.
std::vector<std::uint8_t> make_hdrop(const std::vector<std::string>& paths) {
  std::vector<std::uint8_t> b;
  put_u32(b, 20);  // pFiles
  put_u32(b, 0);   // pt.x
  put_u32(b, 0);   // pt.y
  put_u32(b, 0);   // fNC
  put_u32(b, 1);   // fWide
  for (const auto& p : paths) {
    for (char16_t u : base::to_u16(p)) {
      b.push_back(static_cast<std::uint8_t>(u & 0xFF));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    b.push_back(0);
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

std::vector<std::string> names_from_hdrop(const std::vector<std::uint8_t>& block) {
  std::vector<std::string> out;
  if (block.size() < 20) return out;
  // The start of the names comes from the block itself; an offset at or past the end skips the
  // loop and gives an empty list.
  std::size_t off = u32_at(block, 0);
  const bool wide = u32_at(block, 16) != 0;
  while (off < block.size()) {
    if (wide) {
      std::size_t used = 0;
      std::u16string name = units_at(block, off, (block.size() - off) / 2, &used);
      if (used == 0) break;
      const bool ended = used > name.size();  // a NUL was met
      off += 2 * used;
      if (name.empty()) break;  // the empty name that ends the list
      out.push_back(base::from_u16(name));
      // A last name that runs to the end of the block without a NUL is still kept, but nothing can
      // follow it.
      if (!ended) break;
    } else {
      // Narrow names are passed on byte for byte, with no conversion; an empty one ends the list
      // as in the wide form.
      std::size_t end = off;
      while (end < block.size() && block[end] != 0) ++end;
      if (end == off) break;
      out.emplace_back(reinterpret_cast<const char*>(block.data() + off), end - off);
      off = end + 1;
    }
  }
  return out;
}

// Wraps one request to the source so that a refusal, an exception or an empty medium all come back
// as nothing. The medium may be of another kind than was asked for, so callers check tymed again.
std::optional<Medium> get_data(DataObject* data, std::uint32_t cf, std::int32_t lindex, std::uint32_t tymed) {
  if (!data) return std::nullopt;
  Medium med;
  std::int32_t hr = E_FAIL;
  try {
    hr = data->get_data(cf, lindex, tymed, &med);
  } catch (...) {
    return std::nullopt;
  }
  // S_OK alone is not enough: a stream medium must also carry a stream, and any other must name
  // its kind.
  const bool filled = med.tymed == TYMED_ISTREAM ? static_cast<bool>(med.stream) : med.tymed != 0;
  if (hr == S_OK && filled) return med;
  log("ole GetData cf=" + std::to_string(cf) + " lindex=" + std::to_string(lindex) + " tymed=" +
      std::to_string(tymed) + " failed hr=" + hresult_hex(hr == S_OK ? 0 : hr));
  return std::nullopt;
}

std::vector<std::string> paths_from_dataobj(DataObject* data) {
  std::vector<std::string> out;
  if (!data) return out;
  Medium med;
  std::int32_t hr = E_FAIL;
  try {
    hr = data->get_data(CF_HDROP, -1, TYMED_HGLOBAL, &med);
  } catch (...) {
    // An exception is treated as a failed request, so it reaches the log line below.
    hr = E_FAIL;
  }
  if (hr != S_OK || med.tymed != TYMED_HGLOBAL) {
    log("ole GetData failed hr=" + hresult_hex(hr) + " tymed=" + std::to_string(med.tymed));
    return out;
  }
  try {
    out = names_from_hdrop(med.bytes);
  } catch (const std::exception& e) {
    log(std::string("ole read paths err: ") + e.what());
  }
  return out;
}

std::vector<std::string> single_name_from_dataobj(DataObject* data) {
  FormatIds ids = fmts();
  if (!data || !ids.fnw) return {};
  auto med = get_data(data, *ids.fnw, -1, TYMED_HGLOBAL);
  if (!med || med->tymed != TYMED_HGLOBAL) return {};
  try {
    // The block is one name without a header, read up to its first NUL or its end.
    std::u16string name = units_at(med->bytes, 0, med->bytes.size() / 2, nullptr);
    std::string text = base::from_u16(name);
    std::error_code ec;
    // The name counts only if it leads to an existing regular file; a folder or a missing path
    // gives an empty list.
    if (!text.empty() && fs::is_regular_file(fs::status(text, ec)) && !ec) return {text};
  } catch (...) {
    // A name that is no readable file names nothing: the next format is tried.
  }
  return {};
}

fs::path fallback_stage_dir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  // One folder per user: the temporary folder is shared.
  return base / ("MERIDOKADrop-" + std::to_string(::getuid()));
}

bool ensure_private_dir(const fs::path& dir, std::string* why) {
  std::error_code ec;
  // The result in ec is not looked at: if the parent could not be made, the mkdir below fails and
  // reports why.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // An existing entry is accepted for now; the checks that follow decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "mkdir " + dir.string() + ": " + errno_text(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place fails the S_ISDIR test
  // even when it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (why) *why = "lstat " + dir.string() + ": " + errno_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = dir.string() + " is not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    if (why) *why = dir.string() + " belongs to another user";
    return false;
  }
  // Reached only for a real folder of our own, whose mode is then brought to 0700 if it differs.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    if (why) *why = "chmod " + dir.string() + ": " + errno_text(errno);
    return false;
  }
  return true;
}

std::optional<std::string> stage_name(std::string_view name) {
  // Keeps what follows the last backslash, slash or colon: "C:\docs\a.txt" gives "a.txt". A name
  // ending in a separator leaves nothing and is refused, as are "." and "..", so the result names
  // an entry directly inside the stage folder.
  auto cut = name.find_last_of("\\/:");
  std::string_view rest = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (rest.empty() || rest == "." || rest == "..") return std::nullopt;
  return std::string(rest);
}

int create_staged(const fs::path& dir, const std::string& name, fs::path* made) {
  std::string stem = name, ext;
  auto dot = name.find_last_of('.');
  // A dot in first place starts no extension: "a.txt" is retried as "a (2).txt", but ".profile" as
  // ".profile (2)".
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n < 10000; ++n) {
    fs::path p = dir / (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    // O_EXCL makes the test for a free name and the creation one step, so an existing file is
    // never opened or overwritten, even when two copies run at once.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (made) *made = p;
      return fd;
    }
    // Only a taken name is worth another number; for other errors errno is left for the caller to
    // report.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Copies chunk by chunk until the stream ends. whole is set only then, so after an early return
// bytes tells how much was written and why holds the reason.
CopyResult read_istream(Stream& stream, int fd, std::uint64_t limit) {
  CopyResult r;
  std::vector<std::uint8_t> buf(READ_CHUNK);
  for (;;) {
    std::uint32_t got = 0;
    std::int32_t hr = stream.read(buf.data(), static_cast<std::uint32_t>(buf.size()), &got);
    if (hr < 0) {
      r.why = "stream read failed hr=" + hresult_hex(hr);
      return r;
    }
    // The stream's own count is capped at the buffer, so a larger one cannot make the write run
    // past it.
    std::size_t n = std::min<std::size_t>(got, buf.size());
    // Checked before writing, so the file never grows past limit; a stream of exactly limit bytes
    // passes.
    if (n > 0 && r.bytes + n > limit) {
      r.why = "stream longer than " + std::to_string(limit) + " bytes";
      return r;
    }
    int err = 0;
    if (!base::write_all(fd, reinterpret_cast<const char*>(buf.data()), n, err)) {
      r.why = "write: " + errno_text(err);
      return r;
    }
    r.bytes += n;
    // A success code other than S_OK marks the end, and the bytes that came with it are already
    // written. An empty read ends the copy too, which keeps a stream that gives nothing from
    // looping forever.
    if (hr != S_OK || n == 0) {
      r.whole = true;
      return r;
    }
  }
}

namespace {

bool write_all(int fd, const std::vector<std::uint8_t>& bytes, std::string* why) {
  int err = 0;
  if (base::write_all(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), err)) return true;
  *why = "write: " + errno_text(err);
  return false;
}

// Stages record i: its contents as a stream first, else as a block. The staged path, or
// nothing (after a log line when a copy was begun and failed).
std::optional<fs::path> stage_entry(DataObject* data, std::uint32_t fc, std::int32_t i, const fs::path& dir,
                                    const std::string& name) {
  std::optional<Medium> med = get_data(data, fc, i, TYMED_ISTREAM);
  // A source may answer the stream request with another medium; that answer is dropped and the
  // contents are asked for again as a block.
  if (med && (med->tymed != TYMED_ISTREAM || !med->stream)) med.reset();
  if (!med) {
    med = get_data(data, fc, i, TYMED_HGLOBAL);
    if (!med || med->tymed != TYMED_HGLOBAL) return std::nullopt;
  }
  std::string why;
  // The folder is prepared only once there are contents, so a record without any creates nothing
  // on disk.
  if (!ensure_private_dir(dir, &why)) {
    log("ole virtual file err: " + why);
    return std::nullopt;
  }
  fs::path made;
  int fd = create_staged(dir, name, &made);
  if (fd < 0) {
    log("ole virtual file err: create " + (dir / name).string() + ": " + errno_text(errno));
    return std::nullopt;
  }
  bool ok = false;
  try {
    if (med->tymed == TYMED_ISTREAM) {
      CopyResult r = read_istream(*med->stream, fd);
      ok = r.whole;
      why = r.why;
    } else {
      ok = write_all(fd, med->bytes, &why);
    }
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown error";
  }
  // A write error may surface only at close, so a failed close spoils a good copy; an earlier
  // failure keeps its own reason.
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = "close: " + errno_text(errno);
  }
  // A partial file is removed, so a returned path stands for a complete copy.
  if (!ok) {
    ::unlink(made.c_str());
    log("ole virtual file err: " + made.filename().string() + ": " + why + " (not sent)");
    return std::nullopt;
  }
  return made;
}

}  // namespace

// Reads the descriptor block, a count followed by records of FD_ITEM bytes, and stages the
// contents of each usable one. The result holds only the files that succeeded, in record order.
std::vector<std::string> virtual_files_from_dataobj(DataObject* data, const fs::path& stage_dir) {
  std::vector<std::string> out;
  FormatIds ids = fmts();
  if (!data || !ids.fd) return out;
  auto group = get_data(data, *ids.fd, -1, TYMED_HGLOBAL);
  if (!group || group->tymed != TYMED_HGLOBAL) return out;
  try {
    const auto& b = group->bytes;
    if (b.size() < 4) return out;
    std::uint32_t count = std::min(u32_at(b, 0), FD_MAX_ITEMS);
    const fs::path dir = stage_dir.empty() ? fallback_stage_dir() : stage_dir;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t rec = 4 + static_cast<std::size_t>(i) * FD_ITEM;
      // The count may promise more records than the block holds; reading stops at the first that
      // does not fit whole, which also keeps the reads below in bounds.
      if (rec + FD_ITEM > b.size()) break;
      const std::uint32_t attrs = u32_at(b, rec + FD_ATTRS);
      std::u16string units = units_at(b, rec + FD_NAME, 260, nullptr);
      // Folders and nameless records are skipped, but i still advances, since the contents are
      // requested by the record's position in the block.
      if (units.empty() || (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
      auto name = stage_name(base::from_u16(units));
      if (!name || !ids.fc) continue;
      // Caught per record, so one that throws does not cost the files after it.
      try {
        if (auto p = stage_entry(data, *ids.fc, static_cast<std::int32_t>(i), dir, *name)) out.push_back(p->string());
      } catch (const std::exception& e) {
        log(std::string("ole virtual file err: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    log(std::string("ole fd err: ") + e.what());
  } catch (...) {
    log("ole fd err: unknown error");
  }
  return out;
}

}  // namespace meridoka::platform::drop
