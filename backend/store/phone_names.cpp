// The phone-name policy.
#include "backend/store/phone_names.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace meridoka::store {

namespace {

// Reported names that never serve as display names, compared after lower-casing.
constexpr std::array<std::string_view, 9> DEV_JUNK = {
    "android", "unknown", "null", "localhost", "电脑", "device", "none", "蓝牙", "手机",
};

constexpr std::size_t NAME_MAX_CHARS = 24;

}  // namespace

bool valid_dev_id(std::string_view did) {
  if (did.size() < 8 || did.size() > 32) return false;
  return std::all_of(did.begin(), did.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string clean_dev_name(std::string_view name) {
  // Characters that show nothing (NUL, zero-width ones, direction marks) never make a name; the
  // blank letters (the Braille blank, the Hangul fillers) are white space in it.
  std::u32string u = base::to_u32(base::collapse_spaces(base::blank_letters_as_spaces(base::drop_invisible(name))));
  if (u.size() > NAME_MAX_CHARS) u.resize(NAME_MAX_CHARS);
  if (u.size() < 2) return {};
  if (std::none_of(u.begin(), u.end(), [](char32_t c) { return base::is_alpha(c); })) return {};
  std::string out = base::to_utf8(u);
  std::string low = base::lower(out);
  for (auto junk : DEV_JUNK) {
    if (low == junk) return {};
  }
  return out;
}

}  // namespace meridoka::store
