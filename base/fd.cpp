// The owning file descriptor.
#include "base/fd.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace meridoka::base {

// Closes the old descriptor first and then takes fd without comparing the two, so fd must not be
// the one already held: its number would be kept after the close.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close_now() noexcept {
  int e = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) e = errno;
  // Cleared even when the close failed: Linux has given the number back by then, and a second
  // close could hit a file opened since under the same number.
  fd_ = -1;
  return e;
}

UniqueFd open_read_no_follow(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

UniqueFd open_read_beneath(const std::filesystem::path& dir, const std::filesystem::path& rel) {
  UniqueFd at(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return UniqueFd();
  std::vector<std::string> steps;
  // "a/b" gives the steps "a" and "b"; "a/" gives "a" and an empty last step, which the loop
  // refuses.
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
    // Folders on the way are opened only as places to start the next openat from. O_PATH with
    // O_NOFOLLOW alone would open a link itself; O_DIRECTORY makes that fail.
    const int flags = last ? (O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)
                           : (O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    UniqueFd next(::openat(at.get(), step.c_str(), flags));
    if (!next.valid()) return UniqueFd();
    // The parent is closed only now, after the step beneath it is open, so the walk holds two
    // descriptors at most.
    at = std::move(next);
  }
  return at;
}

bool write_all(int fd, const char* p, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // After a short write the rest follows: with n 10 and w 4, the next call writes 6 bytes from p
    // + 4.
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // A file system without the flag: a hard link fails the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace meridoka::base
