// The device label of the header and the phone labels of list rows.
#include "desktop/window/device_label.h"

#include <cstdio>

#include "backend/phones/devices.h"
#include "base/record.h"
#include "base/unicode.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "i18n/t.h"

namespace meridoka::window {

namespace {

bool needs_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x061C || c == 0x200E || c == 0x200F) return true;  // letter marks
  if (c >= 0x202A && c <= 0x202E) return true;                 // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;                 // isolates
  return c == 0x2028 || c == 0x2029;                           // line and paragraph separators
}

using base::text_of;

}  // namespace

std::string escape_label(std::string_view name) {
  std::string out;
  bool any = false;
  for (char32_t c : base::to_u32(name)) {
    if (needs_escape(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
      any = true;
    } else {
      out += base::to_utf8(c);
    }
  }
  // Names without such characters come back byte for byte (invalid UTF-8 included, which the
  // toolkit shows as replacement characters anyway).
  return any ? out : std::string(name);
}

std::pair<std::string, std::string> dev_label_state(const Json& online) {
  const Json* one = nullptr;
  int kept = 0;
  if (online.is_array()) {
    for (const Json& d : online) {
      if (!d.is_object()) continue;
      auto s = d.find("selected");
      // An entry whose `selected` is missing or is not a boolean counts as not selected, so odd
      // data lowers the count and does not throw here.
      if (s == d.end() || !s->is_boolean() || !s->get<bool>()) continue;
      // The pointer into `online` stays at the first selected phone while the count goes on; it is
      // read below only when the count ends at exactly one.
      if (++kept == 1) one = &d;
    }
  }
  if (kept > 1) return {i18n::t("群发模式"), std::string(toolkit::TEAL)};
  if (kept == 1) {
    std::string name = text_of(*one, "name");
    if (name.empty()) return {i18n::t("手机"), std::string(toolkit::INK)};
    return {escape_label(name), std::string(toolkit::INK)};
  }
  return {i18n::t("等待手机连接"), std::string(DEV_IDLE)};
}

std::pair<std::string, std::string> dev_label_state() {
  Json online = Json::array();
  try {
    online = phones::online_devices();
  } catch (...) {
    online = Json::array();
  }
  return dev_label_state(online);
}

std::string dev_label(const Json& it) {
  // Trimming comes before the emptiness test, so a `dev` made of spaces alone falls through to the
  // lookup by `devid`.
  std::string d = base::strip(text_of(it, "dev"));
  if (d.empty()) {
    std::string did = text_of(it, "devid");
    if (!did.empty()) {
      try {
        d = base::strip(phones::device_name(did));
      } catch (...) {
        d.clear();
      }
    }
  }
  if (d.empty()) return {};
  // Escaping comes before the cut, so the limit holds for the text as shown: one escaped mark
  // takes up six of the 11 characters.
  return toolkit::short_text(escape_label(d), ROW_DEV_LABEL_MAX);
}

}  // namespace meridoka::window
