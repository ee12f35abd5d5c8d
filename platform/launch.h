// Starting a program of our own as a new, detached process: an argument vector, never a shell;
// descriptors other than the standard three closed; optionally as another user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/elevation.h"

namespace meridoka::platform {

// Starts exe with argv (argv[0] included) and the environment env ("NAME=value" entries) as a
// process that this one does not wait for (it is reparented at once, nothing is left to reap).
// With as_user, the new process first takes that user's groups, group and user id, and runs in
// the user's home folder. True when the new process was started (its exec succeeded).
bool spawn_detached(const std::string& exe, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env,
                    const std::optional<SessionUser>& as_user = std::nullopt);

// This process's environment with the named variables replaced (value given) or removed
// (nothing).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

}  // namespace meridoka::platform
