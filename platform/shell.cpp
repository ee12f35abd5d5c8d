// Shell actions through the desktop's own opener, started with an argument vector (never a
// shell), with no descriptor but the standard three.
#include "platform/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

extern char** environ;

namespace meridoka::platform {

namespace {

bool xdg_open(std::string arg) {
  try {
    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return false;
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
#ifdef __GLIBC__
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool open_folder(const std::filesystem::path& folder) {
  try {
    return xdg_open(folder.string());
  } catch (...) {
    return false;
  }
}

bool open_address(const std::string& address) { return xdg_open(address); }

}  // namespace meridoka::platform
