// The translation lookup: the interface-language form of a Simplified Chinese source text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "i18n/languages.h"

namespace meridoka::i18n {

// Loads the layer: resolves the data folder, assembles the tables of every language and settles
// the interface language (load_lang). (false, error) when the data root cannot be had; the layer
// then stays unloaded. Until it is loaded, t returns every text as it was given.
// with_generated_tables = false leaves out the generated tables, as when that unit is missing.
std::pair<bool, std::string> load(bool with_generated_tables = true);
bool loaded();

// The text to show for source text s, in lang when given, else in the current language.
std::string t(std::string_view s, std::string_view lang = {});

// True when the texts t gives now take full-width punctuation (a colon "：", brackets "（）"):
// in Chinese and Japanese, and while the tables are not loaded, as the texts are then shown as
// written, in Chinese.
bool full_width_punctuation();
// The English plural suffix of a count: "" or "s".
std::string plural(long long n);

// s with the product name shown in Chinese (to), unless s names the data folder, the log file,
// the executable or the process, which keep the Latin name.
std::string _zh_brand(std::string_view s, std::string_view to = "络匣");

// The number of rows the registry holds for code (0 without a table), for the checks.
std::size_t _table_size(std::string_view code);

}  // namespace meridoka::i18n
