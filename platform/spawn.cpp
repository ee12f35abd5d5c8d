// Starting other programs.
#include "platform/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/text.h"

extern char** environ;

namespace meridoka::platform {

SpawnResult spawn_detached(const std::vector<std::string>& args, std::function<void(int status)> on_exit) {
  SpawnResult out;
  if (args.empty() || args.front().empty()) {
    out.error = EINVAL;
    return out;
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) {
    out.error = ENOMEM;
    return out;
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    out.error = rc;
    return out;
  }
  out.pid = pid;
  try {
    std::thread([pid, on_exit = std::move(on_exit)] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      if (on_exit) {
        try {
          on_exit(st);
        } catch (...) {
          // The reaper has no caller to tell; the child is reaped all the same.
        }
      }
    }).detach();
  } catch (...) {
    // No thread for the reaper: wait here, the child was started all the same.
    int st = 0;
    (void)::waitpid(pid, &st, WNOHANG);
  }
  return out;
}

std::string find_on_path(const std::string& prog) {
  auto runnable = [](const std::string& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (prog.empty()) return {};
  if (prog.find('/') != std::string::npos) return runnable(prog) ? prog : std::string();
  const char* path = std::getenv("PATH");
  for (const std::string& dir : base::split(path ? path : "/usr/local/bin:/usr/bin:/bin", ":")) {
    const std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + prog;
    if (runnable(cand)) return cand;
  }
  return {};
}

}  // namespace meridoka::platform
