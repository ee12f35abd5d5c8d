// The translation lookup: the interface-language form of a Simplified Chinese source text.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::i18n {

// The text to show for source text s, in lang when given, else in the current language.
std::string t(std::string_view s, std::string_view lang = {});
// The English plural suffix of a count: "" or "s".
std::string plural(long long n);

}  // namespace meridoka::i18n
