// Strict JSON file reads and atomic JSON file writes.
#include "base/json_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/wire_json.h"

namespace meridoka::base {

namespace fs = std::filesystem;

// After a failed read, out may hold the bytes that came before the error.
std::pair<bool, std::string> read_file_bytes(const fs::path& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {false, std::strerror(errno)};
  struct stat st {};
  // Opening a folder for reading succeeds, so it is turned away here. A failed fstat is passed
  // over, and the read decides.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {false, std::strerror(EISDIR)};
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      int e = errno;
      ::close(fd);
      return {false, std::strerror(e)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {true, {}};
}

JsonRead parse_json_text(std::string_view text) {
  JsonRead r;
  // Checked before parsing because the JSON library skips such a mark silently. The casts matter
  // where char is signed: 0xEF would compare as a negative number.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    r.status = ReadStatus::invalid;
    r.error = "file begins with a byte-order mark";
    return r;
  }
  try {
    // The last two arguments make errors throw and comments count as errors. Empty text throws
    // too, so an empty file is invalid, not absent.
    r.value = Json::parse(text.begin(), text.end(), nullptr, true, false);
    r.status = ReadStatus::ok;
  } catch (const std::exception& e) {
    r.status = ReadStatus::invalid;
    r.error = e.what();
  }
  return r;
}

JsonRead read_json_file(const fs::path& path) {
  JsonRead r;
  std::error_code ec;
  // Looks at the name itself without following a link, so a dangling link passes this check and is
  // told apart after the read fails.
  auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    // A missing file may be reported through ec or only through the type; both read as absent.
    // Other errors, such as a folder that may not be searched, are unreadable.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      r.status = ReadStatus::unreadable;
      r.error = ec.message();
    } else {
      r.status = ReadStatus::absent;
    }
    return r;
  }
  std::string bytes;
  auto [ok, err] = read_file_bytes(path, bytes);
  if (!ok) {
    // A dangling link reads as absent; anything else is unreadable.
    if (!fs::exists(path, ec) && st.type() == fs::file_type::symlink) {
      r.status = ReadStatus::absent;
    } else {
      r.status = ReadStatus::unreadable;
      r.error = err;
    }
    return r;
  }
  return parse_json_text(bytes);
}

std::string json_file_text(const Json& value, int indent) {
  return python_json_text(value, indent);
}

fs::path tmp_path_for(const fs::path& path) {
  fs::path tmp = path;
  // "a.json" gives "a.tmp", "a.txt" gives "a.txt.tmp". The name stays in the same folder, as
  // rename cannot cross file systems.
  if (tmp.extension() == ".json") {
    tmp.replace_extension(".tmp");
  } else {
    tmp += ".tmp";
  }
  return tmp;
}

std::pair<bool, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, tmp_path_for(path));
}

// Writes, flushes, closes and only then renames, so until the last step path still holds its old
// contents. A failure after the open removes tmp. tmp must be on the file system of path.
std::pair<bool, std::string> write_file_atomic(const fs::path& path, std::string_view bytes, const fs::path& tmp) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {false, std::string(std::strerror(errno)) + ": " + tmp.string()};
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return {false, std::string(std::strerror(e)) + ": " + tmp.string()};
    }
    off += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that path does not come to name contents that are not yet on
  // disk.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return {false, std::string(std::strerror(e)) + ": " + tmp.string()};
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return {false, std::string(std::strerror(e)) + ": " + tmp.string()};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return {false, std::string(std::strerror(e)) + ": " + path.string()};
  }
  return {true, {}};
}

// Exchanges the new file with the old one, which stays under the temporary name for the next call
// to write over, instead of creating a file each time. Without sync nothing is flushed.
std::pair<bool, std::string> write_file_reusing(const fs::path& path, std::string_view bytes, bool sync) {
  const fs::path tmp = tmp_path_for(path);
  // Takes the error as a value, so errno is read before close and unlink can change it. An fd of
  // -1 means there is nothing left to close.
  auto failed = [&tmp](int fd, int e, const fs::path& what) -> std::pair<bool, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return {false, std::string(std::strerror(e)) + ": " + what.string()};
  };
  // No O_TRUNC: the old length is needed below, and the file's space is used again.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  const bool link_there = fd < 0 && errno == ELOOP;  // a link under the name: replaced, never followed
  // How long the file written over already is: longer than the new bytes, it is cut to them.
  off_t had = 0;
  if (link_there || (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1))) {
    // Also linked under another name (a kept copy): never written over. A new file takes the name.
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    // O_EXCL makes this fail if something has taken the name since the unlink.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } else if (fd >= 0) {
    had = st.st_size;
  }
  if (fd < 0) return {false, std::string(std::strerror(errno)) + ": " + tmp.string()};
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + off, bytes.size() - off, static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(fd, errno, tmp);
    }
    off += static_cast<size_t>(n);
  }
  // With 100 old bytes and 60 new ones, 40 old bytes would trail the text without this cut; with
  // 40 old ones there is nothing to cut.
  if (had > static_cast<off_t>(bytes.size()) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
    return failed(fd, errno, tmp);
  if (sync && ::fsync(fd) != 0) return failed(fd, errno, tmp);
  if (::close(fd) != 0) return failed(-1, errno, tmp);
  // An exchange needs both names to exist, so the first write of path falls through to the plain
  // rename, as does a file system without the flag. After that rename no old file is left to
  // reuse.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return {true, {}};
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(-1, errno, path);
  return {true, {}};
}

std::pair<bool, std::string> write_json_file(const fs::path& path, const Json& value, int indent) {
  return write_file_atomic(path, json_file_text(value, indent));
}

}  // namespace meridoka::base
