// Stored ZIP copies.
#include "backend/store/zip_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <stdexcept>

#include "backend/store/file_info.h"
#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "base/random.h"
#include "base/text.h"
#include "base/record.h"
#include "base/app_log.h"

namespace meridoka::store {

namespace fs = std::filesystem;

namespace {

std::string zip_error_text(zip_t* za) {
  const char* s = za ? zip_strerror(za) : nullptr;
  return s ? s : "unknown error";
}

// Writes an archive of file with its one stored entry to out. Throws on failure and leaves
// nothing behind at out.
void write_archive(const fs::path& out, int file_fd, const fs::path& file, const std::string& entry, time_t mtime) {
  int err = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot create " + out.string() + ": " + msg);
  }
  auto fail = [&](const std::string& what) {
    std::string msg = what + ": " + zip_error_text(za);
    zip_discard(za);
    std::error_code ec;
    fs::remove(out, ec);
    throw std::runtime_error(msg);
  };
  // The entry is read from the file already open: whatever stands at its path now is not read.
  const int own = ::dup(file_fd);
  FILE* fp = own < 0 ? nullptr : ::fdopen(own, "rb");
  if (!fp && own >= 0) ::close(own);
  if (fp && ::fseeko(fp, 0, SEEK_SET) != 0) {
    std::fclose(fp);
    fp = nullptr;
  }
  zip_source_t* src = fp ? zip_source_filep(za, fp, 0, -1) : nullptr;  // takes fp over when it succeeds
  if (!src && fp) std::fclose(fp);
  if (!src) fail("cannot read " + file.string());
  zip_int64_t idx = zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (idx < 0) {
    zip_source_free(src);
    fail("cannot add " + entry);
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0) != 0) fail("cannot store entry");
  if (zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), mtime, 0) != 0) fail("cannot set entry time");
  if (zip_close(za) != 0) fail("cannot write " + out.string());
}

// Whether the archive at path is one this program built for file: a regular file opened
// without following a link, holding exactly one stored entry of that name and size.
bool archive_matches(const fs::path& path, const std::string& entry, std::uintmax_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  int err = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &err);  // takes fd over when it succeeds
  if (!za) {
    ::close(fd);
    return false;
  }
  bool ok = false;
  zip_stat_t zs;
  zip_stat_init(&zs);
  if (zip_get_num_entries(za, 0) == 1 && zip_stat_index(za, 0, 0, &zs) == 0) {
    ok = (zs.valid & ZIP_STAT_NAME) && (zs.valid & ZIP_STAT_SIZE) && (zs.valid & ZIP_STAT_COMP_METHOD) &&
         entry == zs.name && zs.size == size && zs.comp_method == ZIP_CM_STORE;
  }
  zip_discard(za);
  return ok;
}

// Removes entries of dir last written more than ZIP_TTL ago, except keep; stops at the first
// failure of any kind.
void clean_up(const fs::path& dir, const fs::path& keep) {
  try {
    const double now = base::now();
    for (const auto& entry : fs::directory_iterator(dir)) {
      const fs::path p = entry.path();
      if (p == keep) continue;
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) return;
      double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
      if (now - mtime <= ZIP_TTL) continue;
      if (S_ISDIR(st.st_mode)) return;  // not ours; leave it and stop
      if (::unlink(p.c_str()) != 0 && errno != ENOENT) return;
    }
  } catch (...) {
    base::log_swallowed("sweeping old ZIP copies");
  }
}

}  // namespace

fs::path zip_dir() { return folders().RECV / ZIP_DIR_NAME; }

std::string zip_name(const Json& item, std::uintmax_t size, long long mtime_secs) {
  std::string id = base::text_of(item, "id");
  if (id.empty()) id = "x";
  return id + "-" + std::to_string(size) + "-" + std::to_string(mtime_secs) + ".zip";
}

std::string zip_entry_name(const Json& item, const fs::path& file) {
  std::string name = base::text_of(item, "name");
  if (name.empty()) name = file.filename().string();
  name = base::replace_all(base::replace_all(name, "\\", "_"), "/", "_");
  // An entry called "." or ".." would read as a folder step to an unpacking program.
  if (name.empty() || name == "." || name == "..") name = "_";
  return name;
}

fs::path zip_copy_of_open(const Json& item, int file_fd, const fs::path& file) {
  struct stat st {};
  if (::fstat(file_fd, &st) != 0)
    throw fs::filesystem_error("cannot read file status", file, std::error_code(errno, std::generic_category()));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a file: " + file.string());

  const fs::path dir = zip_dir();
  fs::create_directories(dir);
  const fs::path archive = dir / zip_name(item, static_cast<std::uintmax_t>(st.st_size), st.st_mtim.tv_sec);

  const std::string entry = zip_entry_name(item, file);
  // A cached archive is served only when it is the one built for this file; a link or another
  // archive under its name is replaced by a fresh build (the rename below takes its place).
  if (archive_matches(archive, entry, static_cast<std::uintmax_t>(st.st_size))) return archive;

  // A name of this build's own, so that two builds of one archive never write the same file.
  const fs::path tmp = dir / (archive.filename().string() + "." + base::random_hex(6) + ".part");
  write_archive(tmp, file_fd, file, entry, st.st_mtim.tv_sec);
  if (::rename(tmp.c_str(), archive.c_str()) != 0) {
    std::error_code ec(errno, std::generic_category());
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error("cannot move the archive into place", tmp, archive, ec);
  }
  clean_up(dir, archive);
  return archive;
}

fs::path zip_copy_of(const Json& item, const fs::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) throw fs::filesystem_error("cannot open file", file, std::error_code(errno, std::generic_category()));
  return zip_copy_of_open(item, fd.get(), file);
}

fs::path _zip_copy(const Json& item) {
  fs::path file = path_of(item);
  if (file.empty()) throw std::runtime_error("the item names no file");
  base::UniqueFd fd = open_item_file(item);
  if (!fd.valid()) throw fs::filesystem_error("cannot open file", file, std::error_code(errno, std::generic_category()));
  return zip_copy_of_open(item, fd.get(), file);
}

void remove_zip_copies(std::string_view iid) {
  if (iid.empty()) return;
  try {
    const std::string head = std::string(iid) + "-";
    std::error_code ec;
    fs::directory_iterator it(zip_dir(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
          name.compare(name.size() - 4, 4, ".zip") != 0)
        continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      (void)::unlink(it->path().c_str());
    }
  } catch (...) {
    base::log_swallowed("removing the ZIP copies of an item");
  }
}

}  // namespace meridoka::store
