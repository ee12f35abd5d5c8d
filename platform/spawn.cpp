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

// Turns a SpawnOptions into an argument vector, an environment and a list of child-side file
// actions, and hands them to posix_spawnp. Both detached forms go through spawn_child, which turns
// an exception from start into ENOMEM; they then leave the waiting to a reaper thread. A start as
// another user first asks find_on_path for setpriv and puts it in front of the command. A failed
// start comes back as an errno value in SpawnResult.
extern char** environ;

namespace meridoka::platform {

namespace {

// The init call is rc's initialiser, so fa must stay declared before rc. The destructor frees only
// what a successful init set up, and copying is barred because two copies would destroy the same
// object twice. Attrs follows the same pattern.
struct FileActions {
  posix_spawn_file_actions_t fa;
  int rc = posix_spawn_file_actions_init(&fa);
  FileActions() = default;
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (rc == 0) posix_spawn_file_actions_destroy(&fa);
  }
};

struct Attrs {
  posix_spawnattr_t attr;
  int rc = posix_spawnattr_init(&attr);
  Attrs() = default;
  Attrs(const Attrs&) = delete;
  Attrs& operator=(const Attrs&) = delete;
  ~Attrs() {
    if (rc == 0) posix_spawnattr_destroy(&attr);
  }
};

bool is_folder(const std::string& p) {
  struct stat sb {};
  return !p.empty() && ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The argument vector that is really started: as another user, setpriv first.
std::pair<std::vector<std::string>, int> command_of(const SpawnOptions& o) {
  if (o.argv.empty() || o.argv.front().empty()) return {{}, EINVAL};
  if (!o.as_user) return {o.argv, 0};
  const std::string setpriv = find_on_path("setpriv");
  if (setpriv.empty()) return {{}, ENOENT};
  // The "--" ends setpriv's own options, so nothing in the caller's argv is read as one. With uid
  // and gid 1000, {"xdg-open", "x"} becomes setpriv --reuid=1000 --regid=1000 --init-groups --
  // xdg-open x.
  std::vector<std::string> cmd = {setpriv, "--reuid=" + std::to_string(o.as_user->uid),
                                  "--regid=" + std::to_string(o.as_user->gid), "--init-groups", "--"};
  cmd.insert(cmd.end(), o.argv.begin(), o.argv.end());
  return {cmd, 0};
}

SpawnResult start(const SpawnOptions& o) {
  SpawnResult out;
  auto [cmd, bad] = command_of(o);
  if (bad != 0) {
    out.error = bad;
    return out;
  }
  // These pointers lead into the strings of cmd, as those in envp lead into env_copy, so neither
  // vector may change before posix_spawnp has returned. The closing null pointer marks the end of
  // each array.
  std::vector<char*> argv;
  for (auto& a : cmd) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = o.env ? *o.env : std::vector<std::string>{};
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  FileActions fa;
  Attrs at;
  if (fa.rc != 0 || at.rc != 0) {
    out.error = ENOMEM;
    return out;
  }
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  int first_closed = 3;
  // File actions run in the child in the order they are added: the descriptor is copied to 3
  // first, then closing starts at 4. Without one, closing starts at 3.
  if (o.pass_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa.fa, o.pass_fd, SPAWN_PASSED_FD);
    first_closed = SPAWN_PASSED_FD + 1;
  }
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, first_closed);
  if (o.as_user) {
    // The user's home folder, or the root folder when it has none.
    const std::string& home = o.as_user->home;
    posix_spawn_file_actions_addchdir_np(&fa.fa, is_folder(home) ? home.c_str() : "/");
  }
#endif
  if (o.new_session) posix_spawnattr_setflags(&at.attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // The error number is the return value, so rc is kept rather than errno. An env that is given
  // but empty starts the child with no variables, while an absent one passes on environ.
  const int rc = posix_spawnp(&pid, argv[0], &fa.fa, &at.attr, argv.data(), o.env ? envp.data() : environ);
  if (rc != 0) {
    out.error = rc;
    return out;
  }
  out.pid = pid;
  return out;
}

}  // namespace

SpawnResult spawn_child(const SpawnOptions& opts) {
  try {
    return start(opts);
  } catch (...) {
    SpawnResult out;
    out.error = ENOMEM;
    return out;
  }
}

SpawnResult spawn_detached(const SpawnOptions& opts, std::function<void(int status)> on_exit) {
  SpawnResult out = spawn_child(opts);
  if (!out.ok()) return out;
  const pid_t pid = out.pid;
  try {
    // The thread outlives this call, so it takes the pid by value and owns the callback.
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
    // No thread for the reaper: reap it here if it has already ended; it was started all the same.
    int st = 0;
    (void)::waitpid(pid, &st, WNOHANG);
  }
  return out;
}

SpawnResult spawn_detached(const std::vector<std::string>& argv, std::function<void(int status)> on_exit) {
  SpawnOptions o;
  o.argv = argv;
  return spawn_detached(o, std::move(on_exit));
}

std::string find_on_path(const std::string& prog) {
  auto runnable = [](const std::string& p) {
    struct stat sb {};
    // A folder can pass the X_OK test too, hence the check for a regular file.
    return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (prog.empty()) return {};
  if (prog.find('/') != std::string::npos) return runnable(prog) ? prog : std::string();
  const char* path = std::getenv("PATH");
  for (const std::string& dir : base::split(path ? path : "/usr/local/bin:/usr/bin:/bin", ":")) {
    // An empty PATH entry stands for the current folder.
    const std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + prog;
    if (runnable(cand)) return cand;
  }
  return {};
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    // Whole names are compared, so a change to PATH leaves an entry such as PATH_X alone.
    for (const auto& [n, v] : changes)
      if (n == name) changed = true;
    if (!changed) out.push_back(entry);
  }
  for (const auto& [n, v] : changes)
    if (v) out.push_back(n + "=" + *v);
  return out;
}

}  // namespace meridoka::platform
