// The interface language: start-up choice, locale, and the saved user choice.
#include "i18n/languages.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "base/appdirs.h"
#include "base/clock.h"
#include "base/json_file.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::i18n {
namespace fs = std::filesystem;

namespace {

// Holds the process's current language as two atomic indices and decides what they are. load_lang
// tries the choice marked as the user's, then the install file, then an unmarked lang.json, then
// the locale variables; set_lang replaces the result at run time and saves it. Both publish
// through set_current. _resolve_data_dir has to succeed first, since the file paths are built from
// the folder it stores.
constexpr std::string_view SOURCES[] = {"default", "user", "install", "legacy", "system"};
// The values index SOURCES, so both lists must keep the same order.
enum Source { DEFAULT = 0, USER, INSTALL, LEGACY, SYSTEM };

// The position of "en" in LANGS, counted from zero; reordering that array means changing this too.
constexpr int EN_INDEX = 2;

// The current language and its source, as indices into LANGS and SOURCES: t reads them on
// other threads while the main thread switches.
std::atomic<int> g_lang{EN_INDEX};
std::atomic<int> g_src{DEFAULT};

// The data folder is set while the layer loads, before any other thread runs; the mutex only
// keeps a test's reload from racing a reader.
std::mutex g_dir_mutex;
fs::path g_data_dir;

int index_of(std::string_view code) {
  for (std::size_t i = 0; i < LANGS.size(); ++i)
    if (LANGS[i].code == code) return static_cast<int>(i);
  return -1;
}

// index must be a valid position in LANGS, because get_lang uses it without a bounds check.
void set_current(int index, Source src) {
  g_lang.store(index);
  g_src.store(src);
}

}  // namespace

bool is_lang_code(std::string_view code) { return index_of(code) >= 0; }

std::string get_lang() { return std::string(LANGS[static_cast<std::size_t>(g_lang.load())].code); }

std::string lang_source() { return std::string(SOURCES[g_src.load()]); }

fs::path data_dir() {
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  return g_data_dir;
}

fs::path lang_file() { return data_dir() / "lang.json"; }

fs::path install_lang_file() { return data_dir() / "install_lang.json"; }

std::pair<bool, std::string> _resolve_data_dir() {
  fs::path dir;
  try {
    dir = appdirs::data_root() / "data";
  } catch (const std::exception& e) {
    return {false, std::string("cannot resolve the data folder: ") + e.what()};
  }
  // Reached only once the path is known, so a failure above leaves the earlier folder in place.
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  g_data_dir = dir;
  return {true, ""};
}

Json _read_lang_json(const fs::path& path) {
  base::JsonRead read = base::read_json_file(path);
  if (!read.ok() || !read.value.is_object()) return Json::object();
  return read.value;
}

std::string _code_of(const Json& obj, bool need_user) {
  if (!obj.is_object()) return "";
  if (need_user) {
    auto src = obj.find("src");
    if (src == obj.end() || !src->is_string() || src->get<std::string>() != "user") return "";
  }
  auto lang = obj.find("lang");
  if (lang == obj.end() || !lang->is_string()) return "";
  // Surrounding blanks are forgiven but case is not: " ja " gives "ja", while "JA" gives "".
  std::string code = base::strip(lang->get<std::string>());
  return is_lang_code(code) ? code : "";
}

std::string _lang_of_locale(std::string_view locale) {
  std::string name(locale);
  // "pt_BR.UTF-8@euro": the codeset and the modifier say nothing about the language.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return "en";
  // "zh_Hant_HK.UTF-8" has become "zh_Hant_HK" and now turns into "zh-hant-hk"; its tag "zh" and
  // the mark "hk" then give "zh-TW".
  name = base::replace_all(base::ascii_lower(name), "_", "-");
  std::string tag = name.substr(0, name.find('-'));
  if (tag == "zh") {
    for (const char* mark : {"tw", "hk", "mo", "hant"})
      if (name.find(mark) != std::string::npos) return "zh-TW";
    return "zh";
  }
  for (const char* code : {"ja", "ko", "es", "fr", "de", "ru"})
    if (tag == code) return code;
  return "en";
}

std::string _detect_lang() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first variable that is set decides, even for an unsupported language: LC_ALL=pt_BR gives
    // "en" although LANG may be ja_JP.
    std::string value = base::env_or(var, "");
    if (!value.empty()) return _lang_of_locale(value);
  }
  return "en";
}

std::string load_lang() {
  Json user_file = _read_lang_json(lang_file());
  std::string code = _code_of(user_file, true);
  Source src = USER;
  if (code.empty()) {
    code = _code_of(_read_lang_json(install_lang_file()));
    src = INSTALL;
  }
  if (code.empty()) {
    // The same object is read again without the "src" condition, so {"lang": "fr"} counts only
    // when the install file names no valid code.
    code = _code_of(user_file);
    src = LEGACY;
  }
  if (code.empty()) {
    code = _detect_lang();
    src = SYSTEM;
  }
  // index_of cannot give -1 here: _code_of returns a listed code or "", and _detect_lang returns
  // only listed codes.
  set_current(index_of(code), src);
  return code;
}

std::pair<bool, std::string> set_lang(std::string_view code) {
  int index = index_of(code);
  if (index < 0) return {true, ""};
  set_current(index, USER);
  fs::path dir = data_dir();
  if (dir.empty()) return {false, "the translation layer is not loaded"};
  try {
    appdirs::make_private_dirs(dir);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  // No JSON escaping is needed, as code has already matched an entry of LANGS.
  std::string bytes = "{\"lang\": \"" + std::string(code) + "\", \"src\": \"user\"}";
  return base::write_file_atomic(dir / "lang.json", bytes);
}

}  // namespace meridoka::i18n
