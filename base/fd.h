// The one owning file descriptor of the program: closed with its owner, or earlier on request.
#pragma once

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

}  // namespace meridoka::base
