// Starting other programs, the one way this program does it: posix_spawn with an argument
// vector (never a shell), standard input from /dev/null, no descriptor but the standard three
// (and one handed-on descriptor where asked), and every child reaped: on a thread of its own
// for a detached start, by the caller for a waited one. A start may be made in a new session,
// with an environment of its own, and as the session user of an elevated start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/elevation.h"

namespace meridoka::platform {

// The descriptor number a handed-on descriptor (SpawnOptions::pass_fd) has in the child.
inline constexpr int SPAWN_PASSED_FD = 3;

struct SpawnOptions {
  // argv[0] is the program: a path, or a name looked up on PATH when it holds no "/".
  std::vector<std::string> argv;
  // "NAME=value" entries; this process's environment when not given.
  std::optional<std::vector<std::string>> env;
  // The child runs as this user (its groups, group and user id, in its home folder), through
  // util-linux's setpriv, which drops the rights for good before it starts the program.
  std::optional<SessionUser> as_user;
  // The child leads a session of its own (no terminal, no signals of this one's group).
  bool new_session = false;
  // A descriptor of this process the child gets as SPAWN_PASSED_FD; -1: none.
  int pass_fd = -1;
};

struct SpawnResult {
  int pid = -1;
  int error = 0;  // errno of a failed start, 0 when started
  [[nodiscard]] bool ok() const { return pid > 0; }
};

// Starts the program and reaps it on a thread of its own; on_exit, when given, runs there with
// the child's wait status once it has ended (an exception in it is swallowed).
SpawnResult spawn_detached(const SpawnOptions& opts, std::function<void(int status)> on_exit = {});
SpawnResult spawn_detached(const std::vector<std::string>& argv, std::function<void(int status)> on_exit = {});

// Starts the program; the caller reaps it (waitpid on the pid it is given).
SpawnResult spawn_child(const SpawnOptions& opts);

// The full path of an executable regular file named prog on PATH ("" when there is none); a
// name holding "/" is taken as it is.
std::string find_on_path(const std::string& prog);

// This process's environment with the named variables replaced (value given) or removed
// (nothing).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

}  // namespace meridoka::platform
