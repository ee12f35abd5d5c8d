// The owning file descriptor.
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

UniqueFd open_read_no_follow(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

UniqueFd open_read_beneath(const std::filesystem::path& dir, const std::filesystem::path& rel) {
  UniqueFd at(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return UniqueFd();
  std::vector<std::string> steps;
  for (const auto& part : rel) steps.push_back(part.string());
  if (rel.is_absolute() || steps.empty()) {
    errno = EINVAL;
    return UniqueFd();
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    if (step.empty() || step == "." || step == ".." || step.find('/') != std::string::npos) {
      errno = EINVAL;
      return UniqueFd();
    }
    const bool last = i + 1 == steps.size();
    const int flags = last ? (O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)
                           : (O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    UniqueFd next(::openat(at.get(), step.c_str(), flags));
    if (!next.valid()) return UniqueFd();
    at = std::move(next);
  }
  return at;
}

}  // namespace meridoka::base
