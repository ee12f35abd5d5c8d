// The desktop program's set-up: everything between the start of the process and main, then
// main itself with the real backend, window and tray.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace meridoka::app {

// The data folder of the desktop side: TALVERNIX_HOME (blanks trimmed) + "data" when set and
// not blank, else the per-user data root + "data".
std::filesystem::path desktop_data_dir();

// True when one argument is exactly "--min".
bool wants_minimized(const std::vector<std::string>& args);

// Runs the set-up and main; returns the process's exit status.
int run_desktop(const std::vector<std::string>& args);

}  // namespace meridoka::app
