#include "desktop/dialogs/update_handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <vector>

#include "base/app_log.h"

extern char** environ;

namespace meridoka::dialogs {

namespace fs = std::filesystem;

namespace {

constexpr int PARENT_FD = 3;  // the helper's end of the pipe

// Spawns argv[0] with the given environment; -1 on failure (errno-style code in *rc).
pid_t spawn(const std::vector<std::string>& args, char** envp, int keep_fd, int* rc, bool new_session) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int first_closed = 3;
  if (keep_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, keep_fd, PARENT_FD);
    first_closed = PARENT_FD + 1;
  }
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&fa, first_closed);
#endif
  if (new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  *rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return *rc == 0 ? pid : -1;
}

// Waits until the write end of the pipe is gone (the program ended), at most `secs`.
bool wait_parent_gone(int secs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  char buf[64];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{PARENT_FD, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return false;
    ssize_t r = ::read(PARENT_FD, buf, sizeof buf);
    if (r == 0) return true;  // every writer closed: the program has ended
    if (r < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

}  // namespace

HandoffPaths handoff_paths() {
  HandoffPaths p;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.is_absolute()) return p;
  p.exe = exe;
  p.inst_dir = exe.parent_path();
  return p;
}

bool running_installed(const fs::path& exe) {
  if (exe.empty()) return false;
  std::error_code ec;
  const fs::path dir = exe.parent_path();
  return !fs::exists(dir / "CMakeCache.txt", ec) && !fs::exists(dir.parent_path() / "CMakeCache.txt", ec);
}

std::pair<bool, std::string> start_update_helper(const fs::path& exe, const fs::path& installer,
                                                 const fs::path& inst_dir) {
  try {
    if (exe.empty() || installer.empty() || inst_dir.empty()) return {false, "no program path"};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {false, std::strerror(errno)};
    int rc = 0;
    pid_t pid = spawn({exe.string(), UPDATE_HELPER_MODE, installer.string(), inst_dir.string(),
                       exe.string()},
                      environ, fds[0], &rc, true);
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return {false, std::strerror(rc)};
    }
    // fds[1] stays open (close-on-exec) until this process ends: that is the helper's signal.
    // The helper is not waited for; a thread reaps it should it end before we do.
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {true, ""};
  } catch (...) {
    return {false, "helper start failed"};
  }
}

int run_update_helper(int argc, char** argv) {
  try {
    if (argc != 3) return 2;
    const std::string installer = argv[0], inst_dir = argv[1], exe = argv[2];
    if (!wait_parent_gone(HELPER_WAIT_SECS)) {
      base::log_line("升级助手：程序没有按时退出，未安装");
      return 3;
    }
    ::close(PARENT_FD);
    int rc = 0;
    pid_t pid = spawn({installer, "/S", "/D=" + inst_dir}, environ, -1, &rc, false);
    if (pid < 0) {
      base::log_line(std::string("升级助手：安装程序无法启动 ") + std::strerror(rc));
      return 4;
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) return 4;
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      base::log_line("升级助手：安装程序失败，状态 " + std::to_string(st));
      return 5;
    }
    // The new copy waits for the lock port to be free before it takes it.
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "QW_RESTART=", 11) != 0) env_store.emplace_back(*e);
    }
    env_store.emplace_back("QW_RESTART=1");
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (spawn({exe}, envp.data(), -1, &rc, false) < 0) {
      base::log_line(std::string("升级助手：程序无法重新启动 ") + std::strerror(rc));
      return 6;
    }
    return 0;
  } catch (...) {
    return 7;
  }
}

}  // namespace meridoka::dialogs
