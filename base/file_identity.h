// The identity of a file on disk (its path, device, inode, size and modification time): a kept
// parsed copy of one of the program's JSON files is trusted while the file still has the
// identity it had when it was last read or written, so a file edited, replaced or removed by
// anyone else is read again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace meridoka::base {

struct FileIdentity {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path (links followed); nothing when there is none, it is
// something else (a folder, a pipe) or it cannot be examined.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The same from a stat() of path already made.
std::optional<FileIdentity> file_identity(const struct stat& st, const std::filesystem::path& path);

// The same for a file already open as fd under that path.
std::optional<FileIdentity> file_identity(int fd, const std::filesystem::path& path);

// A parsed copy of a file and the identity it was trusted under. The caller guards it with the
// lock of the file's operations.
template <class Doc>
struct KeptFile {
  std::optional<FileIdentity> seen;  // nothing: not trusted
  Doc doc{};

  // Whether the copy is what the file at path holds now.
  [[nodiscard]] bool current(const std::filesystem::path& path) const {
    return seen && file_identity(path) == seen;
  }
  void forget() { seen.reset(); }
  // Trusts doc as what the file at path holds now (just read or written); nothing is trusted
  // when the file cannot be examined.
  void trust(const std::filesystem::path& path, Doc d) {
    doc = std::move(d);
    seen = file_identity(path);
  }
};

}  // namespace meridoka::base
