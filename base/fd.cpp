// The owning file descriptor.
#include "base/fd.h"

#include <unistd.h>

#include <cerrno>

namespace meridoka::base {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close_now() noexcept {
  int e = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) e = errno;
  fd_ = -1;
  return e;
}

}  // namespace meridoka::base
