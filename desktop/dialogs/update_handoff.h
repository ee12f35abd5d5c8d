// The hand-off to a verified installer: the program starts itself as a small helper, which
// waits for this process to end, runs the installer silently into the program's folder and
// starts the program again. No shell anywhere: argument vectors only.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace meridoka::dialogs {

inline constexpr const char* UPDATE_HELPER_MODE = "--update-helper";
// How long the helper waits for the old process to end before it gives up.
inline constexpr int HELPER_WAIT_SECS = 60;

struct HandoffPaths {
  std::filesystem::path exe;       // the program's own file
  std::filesystem::path inst_dir;  // the folder that holds it
};

// The running program's file (/proc/self/exe) and its folder; empty paths when unknown.
HandoffPaths handoff_paths();

// True when the program runs as an installed copy: neither its folder nor the one above
// holds a build tree (CMakeCache.txt). A development run downloads nothing in place.
bool running_installed(const std::filesystem::path& exe);

// Starts `exe --update-helper <installer> <inst_dir> <exe>` detached from this process, with
// a pipe on descriptor 3 that closes when this process ends. (true, "") once it runs.
std::pair<bool, std::string> start_update_helper(const std::filesystem::path& exe,
                                                 const std::filesystem::path& installer,
                                                 const std::filesystem::path& inst_dir);

// The helper itself, given the arguments after the mode word. Waits (bounded) for the
// program to end, runs "<installer> /S /D=<inst_dir>", and when that ends with status 0
// starts <exe> again with QW_RESTART=1. Returns the helper's exit status.
int run_update_helper(int argc, char** argv);

}  // namespace meridoka::dialogs
