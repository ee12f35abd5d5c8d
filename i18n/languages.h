// The interface language: the nine languages, the choice at start-up from the language files or
// the system locale, and the user's switch, saved in lang.json.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace meridoka::i18n {

struct Lang {
  std::string_view code;
  std::string_view native_name;
};

// The nine interface languages in menu order.
inline constexpr std::array<Lang, 9> LANGS = {{
    {"zh", "简体中文"},
    {"zh-TW", "繁體中文"},
    {"en", "English"},
    {"ko", "한국어"},
    {"ja", "日本語"},
    {"es", "Español"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"ru", "Русский"},
}};

// True when code is exactly one of the nine codes (case-sensitive).
bool is_lang_code(std::string_view code);

// The current language code and how it was settled: "user", "install", "legacy" or "system"
// ("en" and "default" until the layer is loaded).
std::string get_lang();
std::string lang_source();

// Settles the current language from lang.json, install_lang.json and the system locale, and
// returns its code. The layer's load calls it once, after resolving the data folder.
std::string load_lang();

// Switches to code and saves the choice in lang.json (through a temporary file and a rename).
// An invalid code changes nothing and gives (true, ""). The switch holds for this run even when
// the save fails; the failure comes back as (false, error).
std::pair<bool, std::string> set_lang(std::string_view code);

// The data folder and the two language files, fixed when the layer loads.
std::filesystem::path data_dir();
std::filesystem::path lang_file();
std::filesystem::path install_lang_file();

// Resolves the data folder (the data root + "data"); (false, error) when the root cannot be had.
std::pair<bool, std::string> _resolve_data_dir();
// A language file's JSON object, or an empty object when it is missing, unreadable, not JSON
// (a byte-order mark included) or not an object.
Json _read_lang_json(const std::filesystem::path& path);
// The valid code a language file's object names, or "". With need_user, only when src is "user".
std::string _code_of(const Json& obj, bool need_user = false);
// The language of the system locale: LC_ALL, then LC_MESSAGES, then LANG.
std::string _detect_lang();
// The language of a locale name such as "zh_TW" or "pt_BR.UTF-8@euro".
std::string _lang_of_locale(std::string_view locale);

}  // namespace meridoka::i18n
