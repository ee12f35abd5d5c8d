// The row list.
#include "desktop/toolkit/row_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "base/app_log.h"
#include "desktop/toolkit/style.h"

namespace meridoka::toolkit {

// Shows a JSON array as rows of labels, giving widgets only to the rows near the visible part of a
// canvas; a plain list has no canvas and draws all its rows. load turns the items into row
// records, and _fill_view then draws, drops and orders widgets so that the half-open range lo_ to
// hi_ matches the view. Scrolling, resizing and new data all end in that method. set rebuilds
// everything and measures the row height the position arithmetic rests on, while update carries
// existing widgets over to the new records. Handlers find their row by its frame path, since its
// index can change.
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
// Missing, null, false and zero all give an empty text, so a meta of 0 produces no meta cell.
// Other values that are not strings appear as JSON: 3 gives "3" and true gives "true".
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
  // A first guess; set replaces it with the measured height of row 0 plus the gap.
  l->row_h = px(26);
  std::shared_ptr<RowList> self = l;
  // A plain list leaves canvas, scroll and fill_cmd_ empty; set and schedule_fill test for that
  // emptiness to skip the scrolling work.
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
  std::weak_ptr<RowList> weak = l;
  // The bar moves the view as the canvas's yview would, then the rows in reach get widgets.
  std::string bar_cmd = make_command(
      [weak](const std::vector<std::string>& args) {
        if (auto s = weak.lock()) s->_yview(args);
        return std::string();
      },
      l->canvas, "yview");
  toolkit::create("scrollbar", l->scroll,
                  {{"orient", "vertical"},
                   {"command", bar_cmd},
                   {"width", px(11)},
                   {"bd", 0},
                   {"relief", "flat"},
                   {"elementborderwidth", 0},
                   {"troughcolor", l->bg},
                   {"bg", "#C6D2DD"},
                   {"activebackground", TEAL},
                   {"highlightthickness", 0}});
  // The bar follows the view; a view moved by anything else fills its rows when idle.
  std::string follow = make_command(
      [weak](const std::vector<std::string>& args) {
        auto s = weak.lock();
        if (!s) return std::string();
        std::vector<Obj> words{Obj::text(s->scroll), Obj::text("set")};
        for (const auto& a : args) words.push_back(Obj::text(a));
        try {
          eval(words);
        } catch (...) {
          // The scroll bar went with its list (a scroll report during teardown).
        }
        // Only queued here, because this runs inside the canvas's own report. Several reports
        // before the next idle moment share one fill.
        s->schedule_fill();
        return std::string();
      },
      l->canvas, "follow");
  l->fill_cmd_ = make_command(
      [weak](const std::vector<std::string>&) {
        if (auto s = weak.lock()) {
          // Cleared before the fill, so that a scroll reported while rows are being drawn can
          // queue another one.
          s->fill_pending_ = false;
          s->_fill_view();
        }
        return std::string();
      },
      l->canvas, "fill");
  toolkit::configure(l->canvas, {{"yscrollcommand", follow}});
  // A fill still queued when the canvas goes would run against a destroyed widget, so it is
  // cancelled by the id kept in fill_after_.
  on_destroy(l->canvas, [weak] {
    if (auto s = weak.lock(); s && s->fill_pending_) try_call({"after", "cancel", s->fill_after_});
  });
  toolkit::create("frame", l->inner, {{"bg", l->bg}});
  l->win = call({l->canvas, "create", "window", 0, 0, "-window", l->inner, "-anchor", "nw"});
  // These handlers hold the list strongly, so it lives at least as long as they do; the commands
  // above hold it weakly and do nothing once it is gone.
  bind_event(l->canvas, "<Configure>", [self](Event& e) { self->_on_canvas(e.width); });
  bind_event(l->inner, "<Configure>", [self](Event&) { self->_sync_region(); });
  for (const std::string& w : {l->canvas, l->inner, l->outer, l->scroll}) l->bind_wheel(w);
  return l;
}

// Needs a list already owned by a shared_ptr, because weak_from_this yields an empty handle
// otherwise. A fixed value of 0 means that the event's own delta is used; 120 and -120 make a
// button event count as one wheel notch.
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
  if (plain) {
    _fill_view();
    return;
  }
  // row_h includes the gap below a row, which the last one lacks. With unscaled pixels, row_h 30,
  // gap 4, pad 3 and r 5, the height is 150 - 4 + 6 = 152. The scroll increment of row_h makes one
  // scroll unit exactly one row.
  int h = std::max(px(12), r * row_h - px(gap) + px(2 * pad));
  try_call({canvas, "configure", "-height", h, "-yscrollincrement", row_h});
  try {
    if (texts.size() > static_cast<size_t>(r))
      call({"pack", scroll, "-side", "right", "-fill", "y", "-padx", pair(px(2), 0)});
    else
      call({"pack", "forget", scroll});
  } catch (...) {
    base::log_caught("showing the list's scroll bar");
  }
  _sync_region();
}

void RowList::_sync_region() {
  if (plain) {
    _fill_view();
    return;
  }
  // update idletasks can run the <Configure> handlers, which call this method again; the flag ends
  // that recursion.
  if (_syncing) return;
  _syncing = true;
  try {
    call({"update", "idletasks"});
    std::vector<std::string> box = to_strings(eval({canvas, "bbox", "all"}));
    if (box.size() == 4 && !rows.empty()) {
      // The whole list's extent: the drawn rows stand where all of them would.
      long long whole = static_cast<long long>(rows.size()) * row_h - px(gap);
      // 200 rows with row_h 30 and a gap of 4 reach down to 5996 even if only a few are drawn. The
      // region's top is fixed at 0 below because the inner frame starts at the first drawn row,
      // and its own top would cut off the rows above.
      long long bottom = std::max<long long>(std::atoll(box[3].c_str()), whole);
      call({canvas, "configure", "-scrollregion",
            Obj::list(std::vector<Obj>{Obj::text(box[0]), Obj::integer(0), Obj::text(box[2]), Obj::integer(bottom)})});
    } else {
      call({canvas, "configure", "-scrollregion",
            box.size() == 4 ? Obj::list(box) : Obj::text("0 0 0 0")});
    }
  } catch (...) {
    base::log_caught("setting the list's scroll region");
  }
  _syncing = false;
  _fill_view();
}

void RowList::_on_canvas(int width) {
  // The inner frame does not follow the canvas by itself; it needs the width set for the rows to
  // span the view.
  try_call({canvas, "itemconfigure", win, "-width", width});
  _sync_region();
}

void RowList::_wheel(int d) {
  if (plain) return;
  if (texts.size() <= static_cast<size_t>(visible)) return;
  // A delta of 120 gives -1, one row up, and -240 gives 2 rows down. Smaller deltas truncate to 0
  // and are raised to one row, so 30 still moves the list up by one.
  int step = static_cast<int>(std::trunc(-static_cast<double>(d) / 120.0));
  if (step == 0) step = d > 0 ? -1 : 1;
  if (try_call({canvas, "yview", "scroll", step, "units"})) _fill_view();
}

void RowList::_tip_show(const std::string& w) {
  _tip_hide();
  if (close_tip.empty()) return;
  std::string tip;
  try {
    std::string top = winfo("toplevel", w);
    tip = new_path(top, "tip");
    call({"toplevel", tip});
    // Kept withdrawn until it has its content and position, so that it does not flash up
    // elsewhere. overrideredirect also has to be set before the window is first mapped.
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
    // Stored only when everything has worked; after a failure the half-built window is destroyed
    // and _tip stays empty.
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
    // The call goes through a copy, because the callback may replace on_click while it is running.
    // _close does the same.
    auto cb = on_click;
    cb(i);
  } catch (...) {
    base::log_caught("a row's click");
  }
}

void RowList::_close(int i) {
  if (!on_close) return;
  try {
    auto cb = on_close;
    cb(i);
  } catch (...) {
    base::log_caught("a row's close button");
  }
}

void RowList::_clear() {
  _tip_hide();
  try {
    // Destroys each child of inner, whoever made it. In a plain list inner is outer itself, so
    // other widgets placed in outer would go too.
    for (const auto& child : to_strings(eval({"winfo", "children", inner}))) destroy(child);
  } catch (...) {
    base::log_caught("clearing the list");
  }
  rows.clear();
  texts.clear();
  lo_ = hi_ = 0;
}

namespace {
std::string line_of(const Json& it) {
  // Name a, meta 3 and status ok give "a    3 · ok"; without meta it is "a    ok".
  std::string meta = field_text(it, "meta");
  return field_text(it, "name") + "    " + meta + (meta.empty() ? "" : " · ") + field_text(it, "status");
}

// What decides a row's cells and bindings: a meta cell, a ✕ cell, clicks.
bool same_cells(const Json& a, const Json& b) {
  // Has to cover each condition by which draw_row adds a cell or a binding. An optional cell added
  // there needs a term here, or update would keep a row of the wrong shape.
  return field_text(a, "meta").empty() == field_text(b, "meta").empty() &&
         item_flag(a, "close", true) == item_flag(b, "close", true) &&
         item_flag(a, "clickable", true) == item_flag(b, "clickable", true);
}

}  // namespace

// Anything but an array loads as an empty list. The old records are overwritten, frame paths
// included, so the caller must first destroy the widgets, as set does through _clear, or move the
// records away, as update does.
void RowList::load(const Json& items) {
  std::size_t n = items.is_array() ? items.size() : 0;
  rows.assign(n, Row{});
  texts.resize(n);
  std::unordered_set<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    const Json& it = items[i];
    rows[i].item = it;
    texts[i] = line_of(it);
    // Only the first of two rows with one id is known by it.
    std::string key = it.is_object() && it.contains("id") && it["id"].is_string() ? it["id"].get<std::string>() : "";
    // With the ids a, a the second row keeps an empty key, and update then matches it by position.
    if (!key.empty() && keys.insert(key).second) rows[i].key = std::move(key);
  }
}

// Searches the drawn range only and gives -1 for a frame no longer in the list; the click handlers
// ignore that result.
int RowList::index_of(const std::string& frame) const {
  for (std::size_t i = lo_; i < hi_ && i < rows.size(); ++i)
    if (rows[i].frame == frame) return static_cast<int>(i);
  return -1;
}

std::size_t RowList::drawn() const {
  std::size_t n = 0;
  for (std::size_t i = lo_; i < hi_ && i < rows.size(); ++i)
    if (!rows[i].frame.empty()) ++n;
  return n;
}

// Builds the widgets of one undrawn row and packs it above the frame named by before, or last if
// that is empty. r and it refer into rows, so nothing called from here may reload the list.
void RowList::draw_row(std::size_t idx, const std::string& before) {
  std::shared_ptr<RowList> self = shared_from_this();
  Row& r = rows[idx];
  const Json& it = r.item;
  std::string color = field_text(it, "color");
  if (color.empty()) color = std::string(INK);
  std::string name = field_text(it, "name");
  std::string meta = field_text(it, "meta");
  std::string status = field_text(it, "status");
  bool gap_below = idx + 1 < rows.size();

  std::string row = new_path(inner, "row");
  toolkit::create("frame", row, {{"bg", bg}});
  if (before.empty())
    call({"pack", row, "-fill", "x", "-pady", pair(0, gap_below ? px(gap) : 0)});
  else
    call({"pack", row, "-fill", "x", "-pady", pair(0, gap_below ? px(gap) : 0), "-before", before});
  // Column 0 takes the spare width, which pushes meta, status and the close cell to the right
  // edge.
  call({"grid", "columnconfigure", row, 0, "-weight", 1});

  std::string name_l = row + ".name";
  toolkit::create("label", name_l,
                  {{"text", name}, {"bg", bg}, {"fg", color}, {"font", font(10)},
                   {"anchor", "w"}, {"justify", "left"}});
  call({"grid", name_l, "-row", 0, "-column", 0, "-sticky", "w"});

  std::string meta_l;
  // Status sits in column 1, or in 2 after a meta cell, and the close cell follows in the next
  // column.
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
    // Captures the path, not idx: when row 0 goes and update moves the row drawn as 3 to 2,
    // index_of finds 2.
    bind_event(close_l, "<Button-1>", [self, row](Event&) {
      int i = self->index_of(row);
      if (i >= 0) self->_close(i);
    });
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

  r.frame = row;
  r.name = name_l;
  r.status = status_l;
  r.gap = gap_below;

  bool clickable = on_click && item_flag(it, "clickable", true);
  // Tk sends a click to the label under the pointer and not on to the row frame, so each cell is
  // bound by itself. The close cell is left out, so that a click on it runs _close alone.
  std::vector<std::string> cells{row, name_l, status_l};
  if (!meta_l.empty()) cells.push_back(meta_l);
  for (const auto& w : cells) {
    if (clickable) {
      // The row's index is asked at the click: the row keeps these widgets when it moves.
      bind_event(w, "<Button-1>", [self, row](Event&) {
        int i = self->index_of(row);
        if (i >= 0) self->_click(i);
      });
      try_call({w, "configure", "-cursor", "hand2"});
    }
    bind_wheel(w);
  }
}

// Drops the widgets but keeps item and key, so the row can be drawn again when it scrolls back.
// The tip is a child of the toplevel and would outlive the row if it were not hidden here.
void RowList::undraw_row(std::size_t i) {
  Row& r = rows[i];
  if (r.frame.empty()) return;
  // A tip may hang under this row's close cell.
  _tip_hide();
  destroy(r.frame);
  r.frame.clear();
  r.name.clear();
  r.status.clear();
}

void RowList::order_rows() {
  std::vector<std::string> want;
  for (std::size_t i = lo_; i < hi_; ++i)
    if (!rows[i].frame.empty()) want.push_back(rows[i].frame);
  std::vector<std::string> now;
  try {
    now = to_strings(eval({"pack", "slaves", inner}));
  } catch (...) {
    return;
  }
  // Usually true already, since _fill_view inserts new rows in place; a difference arises when
  // update moves carried-over rows.
  if (now == want) return;
  // For frames packed as a, b, c and wanted as c, a, b: c goes before a, then a after c, then b
  // after a. pack configure keeps the options not named, so fill and padding survive.
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (k == 0)
      try_call({"pack", "configure", want[0], "-before", now.empty() ? want[0] : now[0]});
    else
      try_call({"pack", "configure", want[k], "-after", want[k - 1]});
  }
}

void RowList::_fill_view() {
  // Tk calls made during a fill can lead back here; a nested fill would change the range while the
  // outer loop is using it.
  if (filling_) return;
  filling_ = true;
  std::size_t n = rows.size();
  std::size_t lo = 0, hi = n;
  if (!plain && n > 0) {
    // The rows the view covers, from the canvas's own view and height.
    double top = 0;
    long long h = 0;
    try {
      top = to_double(eval({canvas, "canvasy", 0}));
      // A canvas not yet mapped reports a height of 1, so the requested height serves as a lower
      // limit.
      h = std::max<long long>(winfo_int("height", canvas), to_int(eval({canvas, "cget", "-height"})));
    } catch (...) {
      // A canvas that is gone shows nothing: no row is in reach.
    }
    long long rh = std::max(1, row_h);
    // With row_h 30, a top of 300 and a height of 150, first is 10 and last is 15. Both are then
    // widened by MARGIN and clamped to the list, giving the half-open range lo to hi.
    long long first = static_cast<long long>(std::floor(std::max(0.0, top) / static_cast<double>(rh)));
    long long last = static_cast<long long>(std::ceil((std::max(0.0, top) + static_cast<double>(h)) / static_cast<double>(rh)));
    lo = static_cast<std::size_t>(std::clamp<long long>(first - MARGIN, 0, static_cast<long long>(n)));
    hi = static_cast<std::size_t>(std::clamp<long long>(last + MARGIN, static_cast<long long>(lo), static_cast<long long>(n)));
  }
  try {
    for (std::size_t i = lo_; i < hi_ && i < n; ++i)
      if (i < lo || i >= hi) undraw_row(i);
    // From the bottom up, so that each new row goes in before the drawn one below it.
    std::string below;
    for (std::size_t i = hi; i-- > lo;) {
      Row& r = rows[i];
      if (r.frame.empty()) {
        draw_row(i, below);
      } else if (r.gap != (i + 1 < n)) {
        // A row that was last has no gap below it and needs one once others follow; a row that has
        // become last loses its gap.
        r.gap = i + 1 < n;
        call({"pack", "configure", r.frame, "-pady", pair(0, r.gap ? px(gap) : 0)});
      }
      below = r.frame;
    }
    // Set before order_rows, which walks this range to learn the wanted order.
    lo_ = lo;
    hi_ = hi;
    order_rows();
    if (!plain) {
      // Row i must appear at i * row_h, so the frame is shifted by the undrawn rows above it: lo 7
      // and row_h 30 give 210. This relies on rows of equal height. inner_y_ changes only if the
      // move succeeded.
      int y = static_cast<int>(lo) * row_h;
      if (y != inner_y_ && try_call({canvas, "coords", win, 0, y})) inner_y_ = y;
    }
  } catch (...) {
    // Without this reset each later fill would return at once and the list would stop drawing.
    filling_ = false;
    throw;
  }
  filling_ = false;
}

void RowList::schedule_fill() {
  // One queued fill is enough, as it reads the view's position only when it runs. A plain list has
  // no fill command and leaves here.
  if (fill_pending_ || fill_cmd_.empty()) return;
  try {
    fill_after_ = call({"after", "idle", fill_cmd_});
    fill_pending_ = true;
  } catch (...) {
    base::log_caught("scheduling the list's fill");
  }
}

void RowList::_yview(const std::vector<std::string>& args) {
  if (plain) return;
  std::vector<Obj> words{Obj::text(canvas), Obj::text("yview")};
  // The scroll bar appends its own words, such as "moveto 0.5" or "scroll 1 units", and they are
  // passed on as they come. The fill follows at once rather than when idle, so rows appear during
  // a drag.
  for (const auto& a : args) words.push_back(Obj::text(a));
  try {
    eval(words);
  } catch (...) {
    return;
  }
  _fill_view();
}

RowList& RowList::set(const Json& items, std::optional<int> new_max) {
  if (new_max) max_rows = *new_max;
  _clear();
  load(items);
  size_t n = rows.size();
  // The view must be at the top for the first fill, because row 0 has to be drawn to be measured.
  if (!canvas.empty()) try_call({canvas, "yview", "moveto", 0});
  _fill_view();
  if (n > 0) {
    try {
      call({"update", "idletasks"});
      // A requested height of 24 and a gap of 4 make row_h 28. The idle tasks must run first,
      // since the grid works out the frame's size there.
      row_h = static_cast<int>(winfo_int("reqheight", rows[0].frame)) + px(gap);
    } catch (...) {
      row_h = px(26);
    }
  }
  // 12 items with max_rows 5 show 5 rows and the scroll bar; an empty list keeps the height of one
  // row.
  set_visible(n ? std::min(max_rows, static_cast<int>(n)) : 1);
  _sync_region();
  if (!canvas.empty()) {
    try_call({canvas, "yview", "moveto", 0});
    // The first fill used the old row_h, so the range and the frame's offset are worked out again
    // with the measured one.
    _fill_view();
  }
  return *this;
}

RowList& RowList::update(const Json& items, std::optional<int> new_max) {
  if (new_max) max_rows = *new_max;
  size_t n = items.is_array() ? items.size() : 0;
  // With nothing drawn there are no widgets to carry over, so set does the whole job; max_rows has
  // already been changed above. Otherwise the view is not sent to the top, and row_h stays as set
  // measured it.
  if (n == 0 || drawn() == 0) return set(items);
  _tip_hide();
  // The old records must survive load, as they hold the only paths to the drawn frames. From here
  // each frame is either taken into a new record or destroyed below.
  std::vector<Row> old = std::move(rows);
  std::size_t old_lo = lo_, old_hi = std::min(hi_, old.size());
  load(items);
  // The drawn rows by id; rows without one are taken by position.
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t i = old_lo; i < old_hi; ++i)
    if (!old[i].frame.empty() && !old[i].key.empty()) by_key.emplace(old[i].key, i);
  // lo above hi means that nothing has been taken yet. Taking rows 4 and 6 gives the range 4 to 7,
  // in which row 5 is still undrawn.
  std::size_t lo = n, hi = 0;
  auto take = [&](std::size_t i, std::size_t from) {
    Row& o = old[from];
    Row& r = rows[i];
    if (o.frame.empty()) return;
    if (!(r.item == o.item)) {
      if (!same_cells(r.item, o.item)) return;  // other cells: built anew where it stands
      std::string color = field_text(r.item, "color");
      if (color.empty()) color = std::string(INK);
      call({o.name, "configure", "-text", field_text(r.item, "name"), "-fg", color});
      call({o.status, "configure", "-text", field_text(r.item, "status"), "-fg", color});
      std::string meta = field_text(r.item, "meta");
      // same_cells has made sure that a non-empty meta already has its label, so the path exists.
      if (!meta.empty()) call({o.frame + ".meta", "configure", "-text", meta});
    }
    r.frame = std::move(o.frame);
    r.name = std::move(o.name);
    r.status = std::move(o.status);
    r.gap = o.gap;
    // A moved-from string has no promised content, so it is cleared explicitly: an empty frame
    // marks the record as taken and keeps its widgets from being destroyed below.
    o.frame.clear();
    lo = std::min(lo, i);
    hi = std::max(hi, i + 1);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!rows[i].key.empty()) {
      auto f = by_key.find(rows[i].key);
      if (f != by_key.end()) take(i, f->second);
    } else if (i >= old_lo && i < old_hi && old[i].key.empty()) {
      // Rows without a key have only their position to go by, and only an old row that also lacks
      // one may be reused.
      take(i, i);
    }
  }
  for (std::size_t i = old_lo; i < old_hi; ++i)
    if (!old[i].frame.empty()) destroy(old[i].frame);
  // Has to span each carried-over frame, because _fill_view drops widgets only inside the old
  // range; one left outside would stay on screen.
  lo_ = lo < hi ? lo : 0;
  hi_ = lo < hi ? hi : 0;
  // Also ends in _fill_view, which draws the missing rows, drops those out of reach, corrects the
  // gaps and puts the frames in their new order.
  set_visible(std::min(max_rows, static_cast<int>(n)));
  return *this;
}

}  // namespace meridoka::toolkit
