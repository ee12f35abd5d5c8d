// The natural order of phone names in the receiving-phone picker: digit runs compare by their
// value (手机 2 before 手机 10), other text without regard to case, and among equal names the
// phone seen most recently comes first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace meridoka::dialogs {

// One piece of a name's key: a run of decimal digits (tag 0) or the text between runs (tag 1).
struct SortPiece {
  int tag = 1;
  // For a number: its decimal value as ASCII digits without leading zeros ("" for zero), so
  // a run of any length compares by value. For text: the case-folded piece.
  std::string value;
};
using SortKey = std::vector<SortPiece>;

// The key of a phone name: blanks at both ends removed, cut into maximal runs of decimal digits
// (digits of every script) and the stretches between them, empty pieces dropped.
SortKey _dev_sort_key(std::string_view name);

// -1, 0 or 1: pair by pair, a number before text at the same position, numbers by value, text by
// code point; a key that is the beginning of another sorts first.
int compare_keys(const SortKey& a, const SortKey& b);

// The phones of an online list (objects with `name` and `ts`) in the picker's order: ascending
// by (key of the name, minus `ts`), stable. Entries that are no objects keep their relative order
// at the end.
Json order_devices(const Json& devs);

}  // namespace meridoka::dialogs
