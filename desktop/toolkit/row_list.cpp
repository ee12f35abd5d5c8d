// The row list.
#include "desktop/toolkit/row_list.h"

#include <algorithm>
#include <cmath>

#include "desktop/toolkit/style.h"

namespace meridoka::toolkit {

bool item_flag(const Json& item, const char* key, bool missing_default) {
  if (!item.is_object()) return missing_default;
  auto f = item.find(key);
  if (f == item.end()) return missing_default;
  const Json& v = *f;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

namespace {
std::string field_text(const Json& item, const char* key) {
  if (!item.is_object()) return {};
  auto f = item.find(key);
  if (f == item.end() || f->is_null()) return {};
  if (f->is_string()) return f->get<std::string>();
  if (f->is_boolean() && !f->get<bool>()) return {};
  if (f->is_number() && f->get<double>() == 0) return {};
  return f->dump();
}

Obj pair(int a, int b) { return Obj::list(std::vector<Obj>{Obj::integer(a), Obj::integer(b)}); }
}  // namespace

std::shared_ptr<RowList> RowList::create(std::string_view parent) {
  return create(parent, Params{});
}

std::shared_ptr<RowList> RowList::create(std::string_view parent, Params p) {
  std::shared_ptr<RowList> l(new RowList());
  l->bg = p.bg.empty() ? std::string(CARD) : p.bg;
  l->max_rows = p.max_rows;
  l->on_click = std::move(p.on_click);
  l->on_close = std::move(p.on_close);
  l->close_char = p.close_char;
  l->close_tip = p.close_tip;
  l->gap = p.gap;
  l->pad = p.pad;
  l->plain = p.plain;
  l->outer = new_path(parent, "rows");
  toolkit::create("frame", l->outer, {{"bg", l->bg}});
  l->row_h = px(26);
  std::shared_ptr<RowList> self = l;
  if (l->plain) {
    l->inner = l->outer;
    l->bind_wheel(l->outer);
    return l;
  }
  l->canvas = l->outer + ".cv";
  l->scroll = l->outer + ".sb";
  l->inner = l->canvas + ".inner";
  toolkit::create("canvas", l->canvas,
                  {{"bg", l->bg}, {"highlightthickness", 0}, {"bd", 0}, {"takefocus", 0},
                   {"height", px(10)}});
  call({"pack", l->canvas, "-side", "left", "-fill", "both", "-expand", 1});
  toolkit::create("scrollbar", l->scroll,
                  {{"orient", "vertical"},
                   {"command", Obj::list(std::vector<std::string>{l->canvas, "yview"})},
                   {"width", px(11)},
                   {"bd", 0},
                   {"relief", "flat"},
                   {"elementborderwidth", 0},
                   {"troughcolor", l->bg},
                   {"bg", "#C6D2DD"},
                   {"activebackground", TEAL},
                   {"highlightthickness", 0}});
  toolkit::configure(l->canvas,
                     {{"yscrollcommand", Obj::list(std::vector<std::string>{l->scroll, "set"})}});
  toolkit::create("frame", l->inner, {{"bg", l->bg}});
  l->win = call({l->canvas, "create", "window", 0, 0, "-window", l->inner, "-anchor", "nw"});
  bind_event(l->canvas, "<Configure>", [self](Event& e) { self->_on_canvas(e.width); });
  bind_event(l->inner, "<Configure>", [self](Event&) { self->_sync_region(); });
  for (const std::string& w : {l->canvas, l->inner, l->outer, l->scroll}) l->bind_wheel(w);
  return l;
}

void RowList::bind_wheel(const std::string& w) {
  std::weak_ptr<RowList> weak = weak_from_this();
  auto wheel = [weak](int fixed) {
    return [weak, fixed](Event& e) {
      if (auto self = weak.lock()) self->_wheel(fixed ? fixed : e.delta);
    };
  };
  bind_event(w, "<MouseWheel>", wheel(0));
  // X11 delivers the wheel as buttons 4 (up) and 5 (down).
  bind_event(w, "<Button-4>", wheel(120));
  bind_event(w, "<Button-5>", wheel(-120));
}

void RowList::set_visible(int r) {
  if (r < 1) r = 1;
  visible = r;
  if (plain) return;
  int h = std::max(px(12), r * row_h - px(gap) + px(2 * pad));
  try_call({canvas, "configure", "-height", h, "-yscrollincrement", row_h});
  try {
    if (texts.size() > static_cast<size_t>(r))
      call({"pack", scroll, "-side", "right", "-fill", "y", "-padx", pair(px(2), 0)});
    else
      call({"pack", "forget", scroll});
  } catch (...) {
  }
  _sync_region();
}

void RowList::_sync_region() {
  if (plain || _syncing) return;
  _syncing = true;
  try {
    call({"update", "idletasks"});
    std::string box = call({canvas, "bbox", "all"});
    call({canvas, "configure", "-scrollregion", box.empty() ? std::string("0 0 0 0") : box});
  } catch (...) {
  }
  _syncing = false;
}

void RowList::_on_canvas(int width) {
  try_call({canvas, "itemconfigure", win, "-width", width});
  _sync_region();
}

void RowList::_wheel(int d) {
  if (plain) return;
  if (texts.size() <= static_cast<size_t>(visible)) return;
  int step = static_cast<int>(std::trunc(-static_cast<double>(d) / 120.0));
  if (step == 0) step = d > 0 ? -1 : 1;
  try_call({canvas, "yview", "scroll", step, "units"});
}

void RowList::_tip_show(const std::string& w) {
  _tip_hide();
  if (close_tip.empty()) return;
  std::string tip;
  try {
    std::string top = winfo("toplevel", w);
    tip = new_path(top, "tip");
    call({"toplevel", tip});
    call({"wm", "withdraw", tip});
    call({"wm", "overrideredirect", tip, 1});
    try_call({"wm", "attributes", tip, "-topmost", 1});
    std::string lbl = tip + ".l";
    toolkit::create("label", lbl,
                    {{"text", close_tip}, {"bg", "#2B3A48"}, {"fg", "#FFFFFF"}, {"font", font(9)},
                     {"padx", px(8)}, {"pady", px(4)}});
    call({"pack", lbl});
    long long x = winfo_int("rootx", w);
    long long y = winfo_int("rooty", w) + winfo_int("height", w) + px(4);
    call({"wm", "geometry", tip, "+" + std::to_string(x) + "+" + std::to_string(y)});
    call({"wm", "deiconify", tip});
    _tip = tip;
  } catch (...) {
    if (!tip.empty()) destroy(tip);
    _tip.clear();
  }
}

void RowList::_tip_hide() {
  if (_tip.empty()) return;
  destroy(_tip);
  _tip.clear();
}

void RowList::_click(int i) {
  if (!on_click) return;
  try {
    auto cb = on_click;
    cb(i);
  } catch (...) {
  }
}

void RowList::_close(int i) {
  if (!on_close) return;
  try {
    auto cb = on_close;
    cb(i);
  } catch (...) {
  }
}

void RowList::_clear() {
  _tip_hide();
  try {
    for (const auto& child : to_strings(eval({"winfo", "children", inner}))) destroy(child);
  } catch (...) {
  }
  rows.clear();
  texts.clear();
}

void RowList::_add_row(std::size_t idx, const Json& it, bool last, const std::string& before) {
  std::shared_ptr<RowList> self = shared_from_this();
  int i = static_cast<int>(idx);
  std::string color = field_text(it, "color");
  if (color.empty()) color = std::string(INK);
  std::string name = field_text(it, "name");
  std::string meta = field_text(it, "meta");
  std::string status = field_text(it, "status");

  std::string row = new_path(inner, "row");
  toolkit::create("frame", row, {{"bg", bg}});
  if (before.empty())
    call({"pack", row, "-fill", "x", "-pady", pair(0, last ? 0 : px(gap))});
  else
    call({"pack", row, "-fill", "x", "-pady", pair(0, last ? 0 : px(gap)), "-before", before});
  call({"grid", "columnconfigure", row, 0, "-weight", 1});

  std::string name_l = row + ".name";
  toolkit::create("label", name_l,
                  {{"text", name}, {"bg", bg}, {"fg", color}, {"font", font(10)},
                   {"anchor", "w"}, {"justify", "left"}});
  call({"grid", name_l, "-row", 0, "-column", 0, "-sticky", "w"});

  std::string meta_l;
  int status_col = 1;
  if (!meta.empty()) {
    meta_l = row + ".meta";
    toolkit::create("label", meta_l,
                    {{"text", meta}, {"bg", bg}, {"fg", "#9AA8B6"}, {"font", font(9)},
                     {"anchor", "e"}});
    call({"grid", meta_l, "-row", 0, "-column", 1, "-sticky", "e", "-padx", pair(px(10), px(8))});
    status_col = 2;
  }

  std::string status_l = row + ".status";
  toolkit::create("label", status_l,
                  {{"text", status}, {"bg", bg}, {"fg", color}, {"font", font(9)},
                   {"anchor", "e"}, {"justify", "right"}});
  call({"grid", status_l, "-row", 0, "-column", status_col, "-sticky", "e"});

  if (on_close && item_flag(it, "close", true)) {
    std::string close_l = row + ".close";
    toolkit::create("label", close_l,
                    {{"text", close_char}, {"bg", bg}, {"fg", "#B9C4CF"}, {"font", font(9, true)},
                     {"cursor", "hand2"}});
    call({"grid", close_l, "-row", 0, "-column", status_col + 1, "-sticky", "e", "-padx",
          pair(px(9), 0)});
    bind_event(close_l, "<Button-1>", [self, i](Event&) { self->_close(i); });
    bind_event(close_l, "<Enter>", [self, close_l](Event&) {
      try_call({close_l, "configure", "-fg", "#D9534F"});
      self->_tip_show(close_l);
    });
    bind_event(close_l, "<Leave>", [self, close_l](Event&) {
      try_call({close_l, "configure", "-fg", "#B9C4CF"});
      self->_tip_hide();
    });
    bind_wheel(close_l);
  }

  std::string line = name + "    " + meta + (meta.empty() ? "" : " · ") + status;
  Row made{row, name_l, status_l, it};
  if (idx < rows.size()) {
    texts[idx] = line;
    rows[idx] = made;
  } else {
    texts.push_back(line);
    rows.push_back(made);
  }

  bool clickable = on_click && item_flag(it, "clickable", true);
  std::vector<std::string> cells{row, name_l, status_l};
  if (!meta_l.empty()) cells.push_back(meta_l);
  for (const auto& w : cells) {
    if (clickable) {
      bind_event(w, "<Button-1>", [self, i](Event&) { self->_click(i); });
      try_call({w, "configure", "-cursor", "hand2"});
    }
    bind_wheel(w);
  }
}

RowList& RowList::set(const Json& items, std::optional<int> new_max) {
  if (new_max) max_rows = *new_max;
  _clear();
  size_t n = items.is_array() ? items.size() : 0;
  for (size_t idx = 0; idx < n; ++idx) _add_row(idx, items[idx], idx + 1 == n, {});
  if (n > 0) {
    try {
      call({"update", "idletasks"});
      row_h = static_cast<int>(winfo_int("reqheight", rows[0].frame)) + px(gap);
    } catch (...) {
      row_h = px(26);
    }
  }
  set_visible(n ? std::min(max_rows, static_cast<int>(n)) : 1);
  _sync_region();
  if (!canvas.empty()) try_call({canvas, "yview", "moveto", 0});
  return *this;
}

namespace {
// What decides a row's cells and bindings: a meta cell, a ✕ cell, clicks.
bool same_cells(const Json& a, const Json& b) {
  return field_text(a, "meta").empty() == field_text(b, "meta").empty() &&
         item_flag(a, "close", true) == item_flag(b, "close", true) &&
         item_flag(a, "clickable", true) == item_flag(b, "clickable", true);
}
}  // namespace

RowList& RowList::update(const Json& items, std::optional<int> new_max) {
  if (new_max) max_rows = *new_max;
  size_t n = items.is_array() ? items.size() : 0;
  size_t had = rows.size();
  if (n == 0 || had == 0) return set(items);
  _tip_hide();
  for (size_t idx = 0; idx < std::min(n, had); ++idx) {
    const Json& it = items[idx];
    Row& r = rows[idx];
    if (it == r.item) continue;
    if (!same_cells(it, r.item)) {
      // Another set of cells: a new row takes this one's place.
      std::string old = r.frame;
      _add_row(idx, it, idx + 1 == n, old);
      destroy(old);
      continue;
    }
    std::string color = field_text(it, "color");
    if (color.empty()) color = std::string(INK);
    std::string name = field_text(it, "name"), meta = field_text(it, "meta"), status = field_text(it, "status");
    call({r.name, "configure", "-text", name, "-fg", color});
    call({r.status, "configure", "-text", status, "-fg", color});
    if (!meta.empty()) call({r.frame + ".meta", "configure", "-text", meta});
    texts[idx] = name + "    " + meta + (meta.empty() ? "" : " · ") + status;
    r.item = it;
  }
  for (size_t idx = n; idx < had; ++idx) destroy(rows[idx].frame);
  if (n < had) {
    rows.resize(n);
    texts.resize(n);
  }
  for (size_t idx = had; idx < n; ++idx) _add_row(idx, items[idx], idx + 1 == n, {});
  // Only the last row has no gap below it.
  for (size_t idx : {std::min(had, n) - 1, n - 1})
    try_call({"pack", "configure", rows[idx].frame, "-pady", pair(0, idx + 1 == n ? 0 : px(gap))});
  set_visible(std::min(max_rows, static_cast<int>(n)));
  _sync_region();
  return *this;
}

}  // namespace meridoka::toolkit
