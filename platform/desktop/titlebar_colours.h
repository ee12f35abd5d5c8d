// The current user's colour settings for window title bars: the accent colour, the switch that
// shows it on title bars and the light or dark mode of programs, read as the whole-number values
// the system keeps them under (a settings key and a value name).
// This machine keeps no such settings, so every read here answers nothing and the callers take
// their defaults; tests install a fixture through set_colour_settings_fake.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridoka::platform {

inline constexpr std::string_view DWM_KEY = "Software\\Microsoft\\Windows\\DWM";
inline constexpr std::string_view PERSONALIZE_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The whole-number value `value` under `key` of the current user, or nothing when the key or the
// value is missing or is not a whole number.
std::optional<std::int64_t> read_user_number(std::string_view key, std::string_view value);

// A fixture: values by (key, value name). A value mapped to nothing is present but unreadable.
struct ColourSettingsFake {
  std::map<std::pair<std::string, std::string>, std::optional<std::int64_t>> values;
};
// Installs a fixture (nothing goes back to the system's answers) and clears the read record.
void set_colour_settings_fake(std::optional<ColourSettingsFake> fake);
// The value names read since the fixture was installed, in order (for tests of caching).
std::vector<std::string> colour_settings_reads();

}  // namespace meridoka::platform
