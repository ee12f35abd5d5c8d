// The one owning file descriptor of the program (closed with its owner, or earlier on request),
// and the file operations done through descriptors and paths: opening without following links,
// writing a buffer whole, moving a file without replacing another.
#pragma once

#include <cstddef>
#include <filesystem>

namespace meridoka::base {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  // Closes the descriptor held (a failed close is not reported) and holds fd instead.
  void reset(int fd = -1) noexcept;
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the errno of a failed close, else 0.
  int close_now() noexcept;

 private:
  int fd_;
};

// Opens a file for reading without following a link at its last step (O_NOFOLLOW); -1 (errno
// set) when it cannot be opened so or is a link.
UniqueFd open_read_no_follow(const std::filesystem::path& path);

// Opens the file `rel` beneath the folder `dir` for reading, one step at a time, following no
// link at any step of `rel` (the folder itself is taken as its path names it): a step that is a
// link, "..", "." or empty fails. -1 (errno set) when it cannot be opened so.
UniqueFd open_read_beneath(const std::filesystem::path& dir, const std::filesystem::path& rel);

// Writes all n bytes of p to fd, going on after short writes and interruptions; false with the
// errno of the failed write in err (EFBIG beyond the file-size limit, when SIGXFSZ is ignored).
bool write_all(int fd, const char* p, std::size_t n, int& err);

// Moves the file `from` to `to` unless something already stands at `to`: 0, or the errno
// (EEXIST when the name is taken; both files are then left as they were).
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace meridoka::base
