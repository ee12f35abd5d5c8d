// Row lists updated in place where their shape allows it.
#include "desktop/window/row_update.h"

#include <string>

#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::window {

namespace {

std::string field(const Json& it, const char* key) {
  auto f = it.find(key);
  return f != it.end() && f->is_string() ? f->get<std::string>() : std::string();
}

// The text a row list keeps for a record (its `texts` entry).
std::string line_of(const Json& it) {
  std::string meta = field(it, "meta");
  return field(it, "name") + "    " + meta + (meta.empty() ? "" : " · ") + field(it, "status");
}

// What decides a row's cells and bindings: a meta cell, a ✕ cell, clicks.
bool same_shape(const Json& a, const Json& b) {
  return field(a, "meta").empty() == field(b, "meta").empty() &&
         toolkit::item_flag(a, "close", true) == toolkit::item_flag(b, "close", true) &&
         toolkit::item_flag(a, "clickable", true) == toolkit::item_flag(b, "clickable", true);
}

bool in_place_possible(const toolkit::RowList& list, const Json& shown, const Json& rows, int max_rows) {
  if (!shown.is_array() || !rows.is_array() || shown.size() != rows.size() || rows.empty()) return false;
  if (list.rows.size() != rows.size() || list.texts.size() != rows.size() || list.max_rows != max_rows)
    return false;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!shown[i].is_object() || !rows[i].is_object() || !same_shape(shown[i], rows[i])) return false;
  // The list still shows what was recorded (nobody has set it otherwise meanwhile).
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (list.texts[i] != line_of(shown[i])) return false;
  return true;
}

}  // namespace

void show_rows(toolkit::RowList& list, Json& shown, const Json& rows, int max_rows) {
  if (!in_place_possible(list, shown, rows, max_rows)) {
    // Forget what was shown first: should the rebuild fail half-way, the next call rebuilds.
    shown = nullptr;
    list.set(rows, max_rows);
    shown = rows;
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& it = rows[i];
    if (it == shown[i]) continue;
    shown[i] = nullptr;
    std::string color = field(it, "color");
    if (color.empty()) color = std::string(toolkit::INK);
    std::string name = field(it, "name"), meta = field(it, "meta"), status = field(it, "status");
    const auto& r = list.rows[i];
    toolkit::call({r.name, "configure", "-text", name, "-fg", color});
    toolkit::call({r.status, "configure", "-text", status, "-fg", color});
    if (!meta.empty()) toolkit::call({r.frame + ".meta", "configure", "-text", meta});
    list.texts[i] = line_of(it);
    shown[i] = it;
  }
}

}  // namespace meridoka::window
