// Placeholder lookup until the translation tables are built: the source text itself.
#include "i18n/t.h"

namespace meridoka::i18n {

std::string t(std::string_view s, std::string_view) { return std::string(s); }
std::string plural(long long n) { return n == 1 ? "" : "s"; }

}  // namespace meridoka::i18n
