// The short texts of list rows: cut names, display names, sizes, ages, progress bars and the
// risk level of an item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::toolkit {

// name cut to n characters (code points), the cut marked by "…"; a count below 1 leaves it.
std::string short_text(std::string_view name, long long n = 18);

// The display name of an item: its trimmed name, or the translated "文字消息" for a text item
// with the stored default name and for any item without a name. White space padding before the
// last dot is left out, so that the extension stays in sight.
std::string item_name(const Json& it);

// A byte count as "123 B", "1.5 KB", "2.0 MB" or "5120.0 GB"; nothing counts as 0.
std::string human(double n);
std::string human(std::optional<double> n);
std::string human(const Json& n);

// The age of an epoch time: "刚刚", "{n} 分钟前", "{n} 小时前" (translated), else "%m-%d %H:%M".
std::string ago(double ts);

// A progress bar of width cells: filled "█" for pct percent (clamped 0..100), "░" for the rest.
// pct may be any value: what cannot be read as a whole number counts as 0.
std::string bar(const Json& pct, int width = 8);
std::string bar(double pct, int width = 8);

// The item's stored risk level ("ok" without one).
std::string risk_level(const Json& it);

}  // namespace meridoka::toolkit
