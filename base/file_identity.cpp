// File identities for the kept copies of the program's files.
#include "base/file_identity.h"

#include <sys/stat.h>

namespace meridoka::base {

// The other two overloads end here, so identities from a path, a descriptor or a ready stat
// compare equal for the same unchanged file, provided path is spelled the same way.
std::optional<FileIdentity> file_identity(const struct stat& st, const std::filesystem::path& path) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.path = path.native();
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  // Widened before multiplying, so the product is 64-bit: 5 s and 20 ns give 5000000020.
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity(st, path);
}

std::optional<FileIdentity> file_identity(int fd, const std::filesystem::path& path) {
  struct stat st {};
  // Describes the file that is open, even if the name has since passed to another; path is only
  // recorded.
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return file_identity(st, path);
}

}  // namespace meridoka::base
