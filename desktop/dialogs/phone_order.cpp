// The picker's natural order of phone names.
#include "desktop/dialogs/phone_order.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/unicode.h"

namespace meridoka::dialogs {

namespace {

// The digit value of a decimal digit of any script (Unicode category Nd), or -1. Superscripts
// and other digit-like signs outside that category are text.
int decimal_value(char32_t c) {
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

// A missing or non-numeric time counts as 0. So does NaN, which compares false with everything and
// would break the ordering that the sort relies on.
double ts_of(const Json& dev) {
  auto it = dev.find("ts");
  if (it == dev.end()) return 0;
  if (it->is_number()) {
    double d = it->get<double>();
    return std::isnan(d) ? 0 : d;
  }
  return 0;
}

std::string name_of(const Json& dev) {
  auto it = dev.find("name");
  if (it == dev.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

SortKey _dev_sort_key(std::string_view name) {
  // Working in UTF-32 makes each index one whole code point, so a run is never cut inside a
  // character.
  const std::u32string text = base::to_u32(base::strip(name));
  SortKey key;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool digit = decimal_value(text[i]) >= 0;
    // The run grows while characters are of the same sort as its first one, so j ends past i and
    // the loop moves on. "Phone 12b" gives "phone ", 12 and "b".
    std::size_t j = i;
    while (j < text.size() && (decimal_value(text[j]) >= 0) == digit) ++j;
    SortPiece piece;
    if (digit) {
      piece.tag = 0;
      for (std::size_t k = i; k < j; ++k) {
        const int d = decimal_value(text[k]);
        // "007" becomes "7", while "000" becomes an empty value, which sorts below every other
        // number.
        if (piece.value.empty() && d == 0) continue;  // leading zeros do not count
        piece.value.push_back(static_cast<char>('0' + d));
      }
    } else {
      piece.tag = 1;
      piece.value = base::casefold(base::to_utf8(text.substr(i, j - i)));
    }
    key.push_back(std::move(piece));
    i = j;
  }
  return key;
}

int compare_keys(const SortKey& a, const SortKey& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const SortPiece& x = a[i];
    const SortPiece& y = b[i];
    if (x.tag != y.tag) return x.tag < y.tag ? -1 : 1;
    // Without leading zeros the shorter number is the smaller: "2" comes before "10" although '2'
    // is greater than '1' as text.
    if (x.tag == 0 && x.value.size() != y.value.size()) return x.value.size() < y.value.size() ? -1 : 1;
    // Digits compare as text once their lengths agree; UTF-8 bytes order as code points do.
    const int c = x.value.compare(y.value);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Json order_devices(const Json& devs) {
  struct Entry {
    SortKey key;
    double minus_ts;
    bool is_device;
    // Points into devs, which outlives the entries; the objects are copied only when the result is
    // built.
    const Json* dev;
  };
  std::vector<Entry> entries;
  if (!devs.is_array()) return Json::array();
  for (const Json& d : devs) {
    // The time is negated so that ascending order puts the newest first: times 200 and 100 become
    // -200 and -100.
    if (d.is_object())
      entries.push_back({_dev_sort_key(name_of(d)), -ts_of(d), true, &d});
    else
      entries.push_back({{}, 0, false, &d});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_device != b.is_device) return a.is_device;
    // Two non-objects compare as equal, which leaves their order to the stable sort.
    if (!a.is_device) return false;
    const int c = compare_keys(a.key, b.key);
    if (c != 0) return c < 0;
    return a.minus_ts < b.minus_ts;
  });
  Json out = Json::array();
  for (const Entry& e : entries) out.push_back(*e.dev);
  return out;
}

}  // namespace meridoka::dialogs
