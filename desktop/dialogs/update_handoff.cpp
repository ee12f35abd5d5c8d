#include "desktop/dialogs/update_handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/app_log.h"
#include "platform/spawn.h"

namespace meridoka::dialogs {

namespace fs = std::filesystem;

namespace {

constexpr int PARENT_FD = platform::SPAWN_PASSED_FD;  // the helper's end of the pipe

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
    platform::SpawnOptions helper;
    helper.argv = {exe.string(), UPDATE_HELPER_MODE, installer.string(), inst_dir.string(), exe.string()};
    helper.pass_fd = fds[0];
    helper.new_session = true;
    // The helper is not waited for; a thread reaps it should it end before we do.
    const platform::SpawnResult started = platform::spawn_detached(helper);
    ::close(fds[0]);
    if (!started.ok()) {
      ::close(fds[1]);
      return {false, std::strerror(started.error)};
    }
    // fds[1] stays open (close-on-exec) until this process ends: that is the helper's signal.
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
    platform::SpawnOptions setup;
    setup.argv = {installer, "/S", "/D=" + inst_dir};
    const platform::SpawnResult ran = platform::spawn_child(setup);
    if (!ran.ok()) {
      base::log_line(std::string("升级助手：安装程序无法启动 ") + std::strerror(ran.error));
      return 4;
    }
    const pid_t pid = ran.pid;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) return 4;
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      base::log_line("升级助手：安装程序失败，状态 " + std::to_string(st));
      return 5;
    }
    // The new copy waits for the lock port to be free before it takes it.
    platform::SpawnOptions again;
    again.argv = {exe};
    again.env = platform::environment_with({{"QW_RESTART", std::string("1")}});
    // Not waited for: this helper ends at once and the new copy is reparented.
    const platform::SpawnResult restarted = platform::spawn_child(again);
    if (!restarted.ok()) {
      base::log_line(std::string("升级助手：程序无法重新启动 ") + std::strerror(restarted.error));
      return 6;
    }
    return 0;
  } catch (...) {
    return 7;
  }
}

}  // namespace meridoka::dialogs
