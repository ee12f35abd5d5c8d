// Start with login: an XDG autostart entry (MERIDOKA.desktop in the user's autostart folder)
// that starts the program hidden in the tray with --min.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace meridoka::platform {

// $XDG_CONFIG_HOME/autostart/MERIDOKA.desktop, or ~/.config/autostart/MERIDOKA.desktop.
std::filesystem::path autostart_entry_path();

// True when the entry exists and its Exec line is not blank. Never throws.
bool autostart_enabled();
// On: writes the entry for the running program (`/proc/self/exe`) with --min; false when that
// path is not a real executable file. Off: removes the entry whatever it points at (a missing
// entry is success). Never throws.
bool autostart_set(bool on);

// The program path the entry names: /proc/self/exe resolved; empty when it is not a regular
// executable file.
std::filesystem::path program_path();

// One argument quoted for an Exec line by the Desktop Entry rules: in double quotes, with
// `"`, `` ` ``, `$` and `\` escaped by a backslash, then every `\` doubled and `%` as `%%` for
// the string-value level.
std::string desktop_exec_quote(std::string_view arg);

}  // namespace meridoka::platform
