// Detached child processes, optionally dropped to a session user.
#include "platform/launch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Starts a program through two forks: a middle process opens a new session, forks the real child
// and exits at once, so the caller has only that one to reap. The child closes inherited
// descriptors, switches user if asked and calls execve. A close-on-exec pipe reports back: an
// error number when a step fails, end of file when the exec works.
extern char** environ;

namespace meridoka::platform {

namespace {

// The pointers borrow the strings of v; execve finds the end of the list by the null entry.
std::vector<char*> c_vector(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

void close_other_fds(int keep) {
  long max = ::sysconf(_SC_OPEN_MAX);
  // An unlimited (-1) or very large limit is cut to 65536 to bound the loop below.
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd)
    if (fd != keep) ::close(fd);
}

}  // namespace

// Kept entries come first, set ones last: A=0, B=2, C=3 with A set to 1 and B to nothing gives
// C=3, A=1.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& [n, v] : changes)
      if (n == name) changed = true;
    if (!changed) out.push_back(entry);
  }
  for (const auto& [n, v] : changes)
    if (v) out.push_back(n + "=" + *v);
  return out;
}

bool spawn_detached(const std::string& exe, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, const std::optional<SessionUser>& as_user) {
  // Everything the child needs is made before fork: after it only plain system calls run.
  std::vector<char*> cargv = c_vector(argv.empty() ? std::vector<std::string>{exe} : argv);
  std::vector<char*> cenv = c_vector(env);
  std::string home = as_user ? as_user->home : std::string();
  std::string name = as_user ? as_user->name : std::string();
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return false;
  pid_t mid = ::fork();
  if (mid < 0) {
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return false;
  }
  if (mid == 0) {
    // The middle process: starts the real child and ends, so the child is reparented.
    ::close(status_pipe[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    close_other_fds(status_pipe[1]);
    int err = 0;
    if (as_user) {
      // Groups and group id go first, because after setuid the process lacks the right to change
      // them.
      if (::initgroups(name.c_str(), as_user->gid) != 0 || ::setgid(as_user->gid) != 0 ||
          ::setuid(as_user->uid) != 0) {
        err = errno ? errno : EPERM;
      } else if (::setuid(0) == 0 && as_user->uid != 0) {
        err = EPERM;  // the rights did not go away
      } else if (!home.empty() && ::chdir(home.c_str()) != 0) {
        if (::chdir("/") != 0) err = errno;
      }
    }
    if (err == 0) {
      ::execve(exe.c_str(), cargv.data(), cenv.data());
      err = errno;
    }
    (void)!::write(status_pipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int st = 0;
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  // A failed second fork also leaves the pipe empty, so the exit code is needed to tell it from
  // success.
  bool mid_ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  int err = 0;
  ssize_t n;
  do {
    n = ::read(status_pipe[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  // Nothing read: the exec succeeded and closed the pipe.
  return mid_ok && n == 0;
}

}  // namespace meridoka::platform
