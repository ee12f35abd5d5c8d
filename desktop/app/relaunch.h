// Relaunch without administrator rights: a start as root from a user's sudo or pkexec session
// hands over to a copy of the program running as that user, guarded by relaunch.mark.
#pragma once

#include <filesystem>

namespace meridoka::app {

// The guard: a mark younger than this many seconds (or from the future) stops a hand-over.
inline constexpr double RELAUNCH_GUARD_S = 60.0;

// True when the mark at path was written less than RELAUNCH_GUARD_S seconds before now (a
// future time counts as younger). False when it is missing or unreadable.
bool relaunch_guard_active(const std::filesystem::path& mark, double now);

// Hands an elevated start over to an unelevated copy (the session user's rights, no
// arguments) and answers true when this process must end; false when it runs on. Never
// throws; writes DATA/relaunch.mark before the program path is tested.
bool relaunch_unelevated(const std::filesystem::path& data);

}  // namespace meridoka::app
