// Starting other programs: an argument vector (never a shell), standard input from /dev/null,
// no descriptor but the standard three, and the child reaped on a thread of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace meridoka::platform {

struct SpawnResult {
  int pid = -1;
  int error = 0;  // errno of a failed start, 0 when started
  [[nodiscard]] bool ok() const { return pid > 0; }
};

// Starts argv[0] (looked up on PATH when it has no "/") with argv. on_exit, when given, runs on
// the reaper thread with the child's wait status once it has ended.
SpawnResult spawn_detached(const std::vector<std::string>& argv, std::function<void(int status)> on_exit = {});

// The full path of an executable regular file named prog on PATH ("" when there is none); a
// name holding "/" is taken as it is.
std::string find_on_path(const std::string& prog);

}  // namespace meridoka::platform
