// The short texts of list rows.
#include "desktop/toolkit/row_text.h"

#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "i18n/t.h"

namespace meridoka::toolkit {

namespace {
// Turns the fields of a list item and plain numbers into the short strings a row shows. The
// functions keep no state. Fields pass a type check first, so a missing field or one of the wrong
// type ends in a default text instead of an exception. The Json overloads of human and bar reduce
// their value to a double and leave the formatting to the double versions. The constant below is
// both the stored name that item_name compares with and the key it translates.
constexpr std::string_view TEXT_ITEM_NAME = "文字消息";

std::string text_field(const Json& it, const char* key) {
  if (!it.is_object()) return {};
  auto f = it.find(key);
  if (f == it.end() || !f->is_string()) return {};
  return f->get<std::string>();
}

}  // namespace

std::string short_text(std::string_view name, long long n) {
  if (n < 1) return std::string(name);
  if (base::code_points(name) <= static_cast<size_t>(n)) return std::string(name);
  // The mark takes one of the n places: with n = 5, "abcdefgh" becomes "abcd…", five code points
  // in all.
  return base::prefix_code_points(name, static_cast<size_t>(n - 1)) + "…";
}

std::string item_name(const Json& it) {
  std::string name = base::strip(text_field(it, "name"));
  // Only the stored default is translated; a text item that was given another name keeps it.
  if (text_field(it, "kind") == "text" && (name.empty() || name == TEXT_ITEM_NAME))
    return i18n::t(TEXT_ITEM_NAME);
  if (name.empty()) return i18n::t(TEXT_ITEM_NAME);
  return base::unpadded_name(name);
}

std::string human(std::optional<double> n) { return human(n.value_or(0.0)); }

std::string human(double n) {
  double v = n;
  if (!std::isfinite(v)) v = 0.0;
  static const char* const units[] = {"B", "KB", "MB", "GB"};
  // 1536 fails the first test, is divided once and gives "1.5 KB". GB takes whatever is left,
  // however large.
  for (int i = 0; i < 4; ++i) {
    if (v < 1024 || i == 3) {
      char buf[64];
      std::snprintf(buf, sizeof buf, i == 0 ? "%.0f %s" : "%.1f %s", v, units[i]);
      return buf;
    }
    v /= 1024;
  }
  return "0 B";
}

std::string human(const Json& n) {
  if (n.is_number()) return human(n.get<double>());
  return human(0.0);
}

std::string ago(double ts) {
  double d = base::now() - ts;
  // A time ahead of the clock gives a negative age and lands here too.
  if (!std::isfinite(d) || d < 60) return i18n::t("刚刚");
  if (d < 3600)
    return base::replace_all(i18n::t("{n} 分钟前"), "{n}",
                             std::to_string(static_cast<long long>(std::floor(d / 60))));
  if (d < 86400)
    return base::replace_all(i18n::t("{n} 小时前"), "{n}",
                             std::to_string(static_cast<long long>(std::floor(d / 3600))));
  return base::local_time_text(ts, "%m-%d %H:%M");
}

std::string bar(double pct, int width) {
  long long p = 0;
  if (std::isfinite(pct)) {
    double tp = std::trunc(pct);
    // The range is tested on the double, since casting one too large for long long is undefined.
    p = tp < 0 ? 0 : (tp > 100 ? 100 : static_cast<long long>(tp));
  }
  if (width < 0) width = 0;
  // With 8 cells, 6 percent is 0.48 and fills none, while 7 percent is 0.56 and fills one.
  double cells = std::nearbyint(static_cast<double>(p) / 100 * width);
  int filled = static_cast<int>(cells);
  if (filled > width) filled = width;
  if (filled < 0) filled = 0;
  std::string out;
  for (int i = 0; i < filled; ++i) out += "█";
  for (int i = filled; i < width; ++i) out += "░";
  return out;
}

std::string bar(const Json& pct, int width) {
  // true counts as 1 percent, not as a full bar.
  if (pct.is_boolean()) return bar(pct.get<bool>() ? 1.0 : 0.0, width);
  if (pct.is_number()) return bar(pct.get<double>(), width);
  if (pct.is_string()) {
    if (auto v = base::parse_int(pct.get<std::string>())) {
      long long c = *v < 0 ? 0 : (*v > 100 ? 100 : *v);
      return bar(static_cast<double>(c), width);
    }
  }
  return bar(0.0, width);
}

std::string risk_level(const Json& it) {
  if (!it.is_object()) return "ok";
  auto r = it.find("risk");
  if (r == it.end() || !r->is_object() || r->empty()) return "ok";
  auto l = r->find("level");
  if (l == r->end() || l->is_null()) return "ok";
  if (l->is_string()) {
    std::string level = l->get<std::string>();
    return level.empty() ? "ok" : level;
  }
  // A level that is not a text is given back as its JSON text; a false or zero one is none.
  if ((l->is_boolean() && !l->get<bool>()) || (l->is_number() && l->get<double>() == 0))
    return "ok";
  return l->dump();
}

}  // namespace meridoka::toolkit
