// The row list: viewport sizes, the scrollbar, wheel steps, the close tip, the rows with their
// cells, colours, clicks and close clicks, and long lists that have widgets only near the view.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/style.h"
#include "tests/support/row_view.h"
#include "tests/support/window_fixture.h"

namespace meridoka::toolkit {
namespace {

// Builds row lists in a real window and compares the list's own fields with what Tk shows. Tests
// hand JSON items to `set`, which builds the rows, or to `update`, which keeps the widgets it can,
// and then read texts, colours, geometry and the effect of generated clicks. Three fixtures divide
// the work: short lists, `update` measured against a fresh `set`, and lists of 400 rows that have
// widgets only near the view. Sizes and scroll positions are settled by the event loop, so many
// tests call `Tk::update` before measuring.
Json items(int n) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back({{"name", "file" + std::to_string(i)}, {"status", "ok"}});
  return out;
}

// Starts from the default parameters, so a test names only those it changes.
RowList::Params with(std::function<void(RowList::Params&)> f) {
  RowList::Params p;
  f(p);
  return p;
}

struct Rows : testing::WindowTest {
  std::shared_ptr<RowList> make(RowList::Params p = {}) {
    auto l = RowList::create(top, std::move(p));
    call({"pack", l->outer, "-fill", "x"});
    // The toplevel has to be mapped and laid out before widths, positions and scroll fractions
    // mean anything.
    call({"wm", "deiconify", top});
    Tk::update();
    return l;
  }
  // Hiding the scrollbar means unpacking it: the widget still exists but has no geometry manager,
  // so the answer is empty.
  static bool scrollbar_shown(const RowList& l) { return call({"winfo", "manager", l.scroll}) == "pack"; }
  // Reads the height asked for, which doesn't depend on how much room the window gives.
  static int canvas_height(const RowList& l) { return static_cast<int>(to_int(eval({l.canvas, "cget", "-height"}))); }
  // The top of the view as a fraction of the scroll region, 0 for the start of the list.
  static double view_top(const RowList& l) { return to_double(to_list(eval({l.canvas, "yview"}))[0]); }
  static std::string grid_column(const std::string& w) {
    auto info = to_strings(eval({"grid", "info", w}));
    // `grid info` is a flat list of option names and values, so the value is the element after the
    // name.
    for (size_t i = 0; i + 1 < info.size(); ++i)
      if (info[i] == "-column") return info[i + 1];
    return "";
  }
};

TEST_F(Rows, ANewListShowsOneRowAndNoScrollbar) {
  auto l = make();
  EXPECT_EQ(l->visible, 1);
  // Without any rows to measure, the row height is a default of 26 scaled pixels.
  EXPECT_EQ(l->row_h, px(26));
  EXPECT_EQ(l->size(), 0u);
  EXPECT_FALSE(scrollbar_shown(*l));
  EXPECT_EQ(l->bg, CARD);
  l->set_visible(0);
  // Zero and negative numbers both come out as one row, so the viewport never disappears.
  EXPECT_EQ(l->visible, 1);
  // A row height includes the gap under the row; the last row has none, so one gap of 5 comes off,
  // and 4 are added for the padding: 26 − 5 + 4 = 25.
  EXPECT_EQ(canvas_height(*l), 26 - 5 + 4);
  l->set_visible(-3);
  EXPECT_EQ(l->visible, 1);
  l->set_visible(5);
  EXPECT_EQ(canvas_height(*l), 130 - 5 + 4);
  // Never lower than px(12).
  auto tight = make(with([&](RowList::Params& p) { p.gap = 40; p.pad = 0; }));
  tight->set_visible(1);
  // The gap of 40 is larger than a whole row, so the plain sum would be below zero and the minimum
  // of 12 applies.
  EXPECT_EQ(canvas_height(*tight), 12);
}

TEST_F(Rows, TheScrollbarShowsOnlyWhileRowsAreHidden) {
  auto l = make(with([&](RowList::Params& p) { p.max_rows = 8; }));
  l->set(items(8));
  EXPECT_EQ(l->visible, 8);
  EXPECT_FALSE(scrollbar_shown(*l));
  // The same eight items stay in the list; only the viewport shrinks, which is enough to bring the
  // scrollbar.
  l->set_visible(3);
  EXPECT_TRUE(scrollbar_shown(*l));
  EXPECT_EQ(canvas_height(*l), 3 * l->row_h - 5 + 4);
  // One scroll unit is one row, so scrolling by units always stops at a row's edge.
  EXPECT_EQ(to_int(eval({l->canvas, "cget", "-yscrollincrement"})), l->row_h);
  l->set_visible(8);
  EXPECT_FALSE(scrollbar_shown(*l));
  // Fewer items than before must not leave a scrollbar from the longer list.
  l->set(items(3));
  l->set_visible(3);
  EXPECT_FALSE(scrollbar_shown(*l));
}

TEST_F(Rows, TheWheelMovesWholeRows) {
  auto l = make(with([&](RowList::Params& p) { p.max_rows = 2; }));
  l->set(items(2));
  Tk::update();
  l->_wheel(-120);
  EXPECT_DOUBLE_EQ(view_top(*l), 0.0);  // all rows show: no scrolling
  l->set(items(3));  // one row hidden
  // The scroll region follows the new rows only after Tk has laid them out, so this has to run
  // before the wheel is turned.
  Tk::update();
  l->_wheel(-120);
  Tk::update();
  // With three rows and two showing there is one step to go; this position is the end that the
  // next four notches must not pass.
  double after_one = view_top(*l);
  EXPECT_GT(after_one, 0.0);
  l->_wheel(-120);
  l->_wheel(-360);
  Tk::update();
  EXPECT_DOUBLE_EQ(view_top(*l), after_one);  // the last row shows: the view stays
  l->_wheel(30);  // a fraction of a notch up still moves one row
  Tk::update();
  EXPECT_DOUBLE_EQ(view_top(*l), 0.0);
  // Steps in rows for the deltas, on a long list.
  l->set(items(20), 2);
  Tk::update();
  struct Case {
    int delta, rows;
  } cases[] = {{-120, 1}, {-30, 1}, {-240, 2}, {-360, 3}, {120, -1}, {360, -3}, {30, -1}};
  // Negative deltas go down the list. Each 120 is one row, and anything smaller still counts as
  // one: −240 moves two rows, 30 moves one up.
  for (const auto& c : cases) {
    call({l->canvas, "yview", "moveto", 0});
    // Each case starts at row 5 so that there is room to move three rows either way.
    call({l->canvas, "yview", "scroll", 5, "units"});
    Tk::update();
    double before = view_top(*l);
    l->_wheel(c.delta);
    Tk::update();
    double region_h = to_double(to_list(eval({l->canvas, "cget", "-scrollregion"}))[3]);
    // The view is a fraction of the region's height, so the difference times that height gives
    // pixels, and dividing by the row height gives rows.
    double moved = (view_top(*l) - before) * region_h;
    EXPECT_NEAR(moved / l->row_h, c.rows, 0.01) << c.delta;
  }
  // A plain list never scrolls and never syncs.
  auto plain = make(with([&](RowList::Params& p) { p.plain = true; }));
  plain->set(items(8));
  // These calls work on the canvas in an ordinary list; a plain one has no canvas, so they must
  // return without touching one.
  plain->_wheel(-120);
  plain->_sync_region();
  plain->set_visible(2);
  EXPECT_EQ(plain->visible, 2);
  EXPECT_TRUE(plain->canvas.empty());
  // The rows go straight into the outer frame, with no scrolling layer between.
  EXPECT_EQ(plain->inner, plain->outer);
}

TEST_F(Rows, RowsAreAsWideAsTheCanvas) {
  auto l = make();
  l->set(items(2));
  // The list is packed to fill the width, so resizing the toplevel widens the canvas, and the
  // inner frame and the rows have to follow.
  call({"wm", "geometry", top, "600x300"});
  Tk::update();
  long long cw = winfo_int("width", l->canvas);
  EXPECT_EQ(winfo_int("width", l->inner), cw);
  EXPECT_EQ(winfo_int("width", l->rows[0].frame), cw);
}

TEST_F(Rows, CellsTextsAndColours) {
  auto l = make(with([&](RowList::Params& p) { p.on_close = [](int) {}; }));
  Json list = Json::array({
      {{"name", "a.txt"}, {"meta", "1.0 KB"}, {"status", "已收到"}, {"color", "#123456"}},
      {{"name", "b.txt"}, {"meta", ""}, {"status", "等待"}, {"close", false}},
      {{"name", "[exec touch x] $env(HOME)"}, {"status", "\"{"}, {"kind", "file"}},
  });
  l->set(list);
  ASSERT_EQ(l->size(), 3u);
  // The text is the name, four spaces, then meta and status joined by a dot; with no meta the dot
  // goes too, as in the second row.
  EXPECT_EQ(l->texts[0], "a.txt    1.0 KB · 已收到");
  EXPECT_EQ(l->texts[1], "b.txt    等待");
  // Brackets, dollar signs and an open brace show that item text is never run or substituted as
  // Tcl.
  EXPECT_EQ(l->texts[2], "[exec touch x] $env(HOME)    \"{");
  const auto& r0 = l->rows[0];
  EXPECT_EQ(cget(r0.name, "fg"), "#123456");
  EXPECT_EQ(cget(r0.status, "fg"), "#123456");
  EXPECT_EQ(cget(r0.frame + ".meta", "fg"), "#9AA8B6");
  // The cells take columns in turn: name 0, meta 1, status 2, close 3. Without a meta cell the
  // status moves up to column 1, as the second row shows.
  EXPECT_EQ(grid_column(r0.status), "2");
  EXPECT_EQ(grid_column(r0.frame + ".close"), "3");
  EXPECT_EQ(cget(r0.frame + ".close", "text"), "✕");
  EXPECT_EQ(cget(r0.frame + ".close", "fg"), "#B9C4CF");
  const auto& r1 = l->rows[1];
  EXPECT_EQ(cget(r1.name, "fg"), INK);
  // An empty meta makes no widget at all, not an empty label.
  EXPECT_FALSE(exists(r1.frame + ".meta"));
  EXPECT_FALSE(exists(r1.frame + ".close"));  // close false
  EXPECT_EQ(grid_column(r1.status), "1");
  EXPECT_EQ(cget(l->rows[2].name, "text"), "[exec touch x] $env(HOME)");
  // Gaps below every row but the last; row_h measured on the first row plus the gap.
  auto pady = [](const std::string& w) {
    auto info = to_strings(eval({"pack", "info", w}));
    for (size_t i = 0; i + 1 < info.size(); ++i)
      if (info[i] == "-pady") return info[i + 1];
    return std::string();
  };
  // Pack reports the space above and below: 0 above and 5 under the row.
  EXPECT_EQ(pady(r0.frame), "0 5");
  EXPECT_EQ(pady(l->rows[2].frame), "0");
  // After `set` the default height is replaced by a measured one, which depends on the font.
  EXPECT_EQ(l->row_h, winfo_int("reqheight", r0.frame) + px(5));
  // A list without on_close has no close cells whatever the items say.
  auto bare = make();
  bare->set(list);
  EXPECT_FALSE(exists(bare->rows[0].frame + ".close"));
}

TEST_F(Rows, ClicksAndCloseClicksPassTheIndex) {
  std::vector<std::string> calls;
  auto l = make(with([&](RowList::Params& p) { p.on_click = [&](int i) { calls.push_back("click " + std::to_string(i)); }; p.on_close = [&](int i) { calls.push_back("close " + std::to_string(i)); }; }));
  Json list = Json::array({{{"name", "a"}, {"meta", "m"}},
                           {{"name", "b"}, {"clickable", false}},
                           {{"name", "c"}, {"meta", "m"}, {"status", "s"}}});
  l->set(list);
  Tk::update();
  auto click = [](const std::string& w) { call({"event", "generate", w, "<Button-1>"}); };
  click(l->rows[2].frame + ".close");
  // The close cell lies inside a clickable row, yet its click must not count as a click on the row
  // too.
  EXPECT_EQ(calls, std::vector<std::string>{"close 2"});
  calls.clear();
  for (const auto& w : {l->rows[2].name, l->rows[2].status, l->rows[2].frame + ".meta", l->rows[2].frame})
    click(w);
  // Each cell and the bare frame passes on exactly one click, so four places give four calls.
  EXPECT_EQ(calls, std::vector<std::string>(4, "click 2"));
  calls.clear();
  click(l->rows[1].name);  // not clickable, but its close cell works
  EXPECT_TRUE(calls.empty());
  // The hand cursor appears only where a click does something.
  EXPECT_NE(cget(l->rows[1].name, "cursor"), "hand2");
  EXPECT_EQ(cget(l->rows[0].name, "cursor"), "hand2");
  click(l->rows[1].frame + ".close");
  EXPECT_EQ(calls, std::vector<std::string>{"close 1"});
  // A callback that raises changes nothing; one that redraws the list from its own click works.
  l->on_click = [](int) { throw std::runtime_error("no"); };
  // The callback is looked up at the time of the click, so replacing it takes effect on rows that
  // are already built.
  click(l->rows[0].name);
  EXPECT_EQ(l->size(), 3u);
  l->on_click = [&](int) { l->set(items(1)); };
  // Here the callback replaces the rows, including the one whose click is still being handled.
  click(l->rows[0].name);
  Tk::update();
  EXPECT_EQ(l->size(), 1u);
  EXPECT_EQ(l->texts[0], "file0    ok");
}

TEST_F(Rows, MaxRowsStaysUntilChanged) {
  auto l = make();
  l->set(items(3));
  // The default limit is five rows, and a shorter list shows just its own three.
  EXPECT_EQ(l->visible, 3);
  l->set(items(8));
  EXPECT_EQ(l->visible, 5);
  l->set(items(8), 1);
  l->set(items(8));
  // A limit passed to `set` is remembered: the next call gives none and still shows one row.
  EXPECT_EQ(l->visible, 1);
  int row_h = l->row_h;
  l->set(Json::array());
  EXPECT_EQ(l->size(), 0u);
  EXPECT_TRUE(l->rows.empty());
  // An empty list has no row to measure, so the last measured height is kept, and the viewport
  // still holds one row.
  EXPECT_EQ(l->row_h, row_h);
  EXPECT_EQ(l->visible, 1);
  EXPECT_TRUE(to_strings(eval({"winfo", "children", l->inner})).empty());
}

TEST_F(Rows, TheCloseTipHangsUnderTheCell) {
  auto l = make(with([&](RowList::Params& p) { p.on_close = [](int) {}; p.close_tip = "移除"; }));
  l->set(items(3));
  Tk::update();
  std::string c0 = l->rows[0].frame + ".close", c1 = l->rows[1].frame + ".close";
  // Generated events stand in for the pointer, so the tip doesn't depend on where the real one is.
  call({"event", "generate", c0, "<Enter>"});
  Tk::update();
  ASSERT_FALSE(l->_tip.empty());
  EXPECT_EQ(cget(c0, "fg"), "#D9534F");
  std::string lbl = l->_tip + ".l";
  EXPECT_EQ(cget(lbl, "text"), "移除");
  EXPECT_EQ(cget(lbl, "bg"), "#2B3A48");
  EXPECT_EQ(cget(lbl, "fg"), "#FFFFFF");
  // The window manager must not frame or place the tip, or the exact position checked next would
  // not hold.
  EXPECT_EQ(call({"wm", "overrideredirect", l->_tip}), "1");
  EXPECT_EQ(winfo_int("rootx", l->_tip), winfo_int("rootx", c0));
  // The tip starts four scaled pixels below the bottom edge of the cell, with its left edge on the
  // cell's.
  EXPECT_EQ(winfo_int("rooty", l->_tip), winfo_int("rooty", c0) + winfo_int("height", c0) + px(4));
  // A second cell replaces the tip; there is never more than one.
  std::string first = l->_tip;
  call({"event", "generate", c1, "<Enter>"});
  // No Leave was sent to the first cell, so entering the second has to remove the old tip by
  // itself.
  EXPECT_FALSE(exists(first));
  EXPECT_FALSE(l->_tip.empty());
  call({"event", "generate", c1, "<Leave>"});
  EXPECT_TRUE(l->_tip.empty());
  EXPECT_EQ(cget(c1, "fg"), "#B9C4CF");
  l->_tip_hide();  // without a tip: nothing
  // A tip showing when set runs goes before the rows.
  call({"event", "generate", c0, "<Enter>"});
  std::string shown = l->_tip;
  // The cell under the tip is rebuilt here and would get no Leave afterwards, so `set` has to
  // remove the tip itself.
  l->set(items(2));
  EXPECT_FALSE(exists(shown));
  EXPECT_TRUE(l->_tip.empty());
  // Without a tip text nothing shows, and an old tip is removed.
  l->close_tip.clear();
  // The text is read when the tip is about to show, so clearing it takes effect without rebuilding
  // the rows.
  l->_tip_show(l->rows[0].frame + ".close");
  EXPECT_TRUE(l->_tip.empty());
}

}  // namespace
}  // namespace meridoka::toolkit

namespace meridoka::toolkit {
namespace {

// What a list shows, row by row: its texts, then each row's cells and where its clicks go.
struct Shown {
  std::vector<std::string> texts, cells;
  // Compares texts and cells together, so two lists are equal only if both agree.
  bool operator==(const Shown&) const = default;
};
Shown shown(const RowList& l) {
  Shown s{l.texts, {}};
  // Pack order is the order on screen; creation order would differ once `update` has put new rows
  // between old ones.
  auto frames = to_strings(eval({"pack", "slaves", l.inner}));
  for (const auto& f : frames) {
    std::string cells;
    // Only the last part of a widget's path is kept, because frames are named differently in each
    // list while the cell names are the same.
    for (const auto& w : to_strings(eval({"winfo", "children", f})))
      cells += w.substr(w.rfind('.')) + "=" + call({w, "cget", "-text"}) + "/" + call({w, "cget", "-fg"}) + " ";
    s.cells.push_back(cells + call({"lindex", call({"pack", "info", f}), 7}));
  }
  return s;
}

struct RowsUpdate : testing::WindowTest {
  std::vector<int> clicks, closes;
  std::shared_ptr<RowList> make() {
    RowList::Params p;
    p.on_click = [this](int i) { clicks.push_back(i); };
    // Clicks and close clicks go to separate lists, so a test can see that each reached the right
    // callback.
    p.on_close = [this](int i) { closes.push_back(i); };
    auto l = RowList::create(top, std::move(p));
    call({"pack", l->outer, "-fill", "x"});
    call({"wm", "deiconify", top});
    Tk::update();
    return l;
  }
  static Json row(const std::string& name, const std::string& meta, bool running) {
    Json r{{"name", name}, {"meta", meta}, {"status", running ? "50%" : "✓"}, {"color", running ? "#2F8FD8" : "#1B2430"}};
    // A running row has no close cell and takes no clicks, so when it finishes it needs other
    // cells and bindings, not just new text.
    if (running) r["close"] = false, r["clickable"] = false;
    return r;
  }
};

TEST_F(RowsUpdate, ShowsWhatSetWouldShowWhileKeepingWhatItCan) {
  struct Case {
    const char* what;
    Json before, after;
  } cases[] = {
      {"texts only", Json::array({row("a", "P", true), row("b", "P", false)}),
       Json::array({row("a", "P", true), row("b2", "Q", false)})},
      {"an arrival at the head", Json::array({row("a", "P", false), row("b", "P", false)}),
       Json::array({row("n", "P", false), row("a", "P", false), row("b", "P", false)})},
      {"an upload starts and a row goes", Json::array({row("a", "P", false), row("b", "", false), row("c", "P", false)}),
       Json::array({row("u", "P", true), row("a", "", false)})},
      {"cells change", Json::array({row("a", "", false)}), Json::array({row("a", "P", true)})},
      {"to empty", Json::array({row("a", "P", false)}), Json::array()},
  };
  for (const auto& c : cases) {
    auto fresh = make();
    fresh->set(c.after, 5);
    // A list built by `set` alone gives the expected picture; `update` has to arrive at the same
    // one from a different start.
    Shown want = shown(*fresh);
    // Only the widgets go; the list object stays alive, so its `visible` can still be compared
    // below.
    destroy(fresh->outer);
    auto l = make();
    l->set(c.before, 5);
    // Starts from the old rows, so this is where rows are kept, given new text, added or removed.
    l->update(c.after, 5);
    EXPECT_EQ(shown(*l), want) << c.what;
    EXPECT_EQ(l->visible, fresh->visible) << c.what;
    destroy(l->outer);
  }
}

TEST_F(RowsUpdate, UnchangedAndRetextedRowsKeepTheirWidgetsAndClicksFollowPositions) {
  auto l = make();
  l->set(Json::array({row("u", "P", true), row("a", "P", false), row("b", "P", false)}), 5);
  // The frame paths identify the widgets: the same path later means the row was kept and not built
  // again.
  std::string kept = l->rows[1].frame, same = l->rows[2].frame, running = l->rows[0].frame;
  // These items have no ids, so rows are matched by position: the second row keeps its frame and
  // becomes a2, though an item named "a" now stands first.
  l->update(Json::array({row("a", "P", false), row("a2", "Q", false), row("b", "P", false)}), 5);
  EXPECT_NE(l->rows[0].frame, running);  // the finished upload gets a ✕ and clicks: a new row
  EXPECT_EQ(l->rows[1].frame, kept);
  EXPECT_EQ(l->rows[2].frame, same);
  EXPECT_EQ(call({l->rows[1].name, "cget", "-text"}), "a2");
  // The rebuilt first row must be packed before the kept ones and not added at the end.
  EXPECT_EQ(to_strings(eval({"pack", "slaves", l->inner})),
            (std::vector<std::string>{l->rows[0].frame, kept, same}));
  call({"event", "generate", l->rows[0].name, "<Button-1>"});
  call({"event", "generate", l->rows[0].frame + ".close", "<Button-1>"});
  Tk::update();
  // The new row reports index 0 for both kinds of click, and each click arrives once.
  EXPECT_EQ(clicks, std::vector<int>{0});
  EXPECT_EQ(closes, std::vector<int>{0});
}

}  // namespace
}  // namespace meridoka::toolkit

namespace meridoka::toolkit {
namespace {

// Long lists: widgets only for the rows in reach of the view, found again by their item's id.
struct RowsInReach : testing::WindowTest {
  std::vector<int> clicks;
  std::shared_ptr<RowList> make() {
    RowList::Params p;
    // The index is the row's place in the whole list, not among the rows that have widgets.
    p.on_click = [this](int i) { clicks.push_back(i); };
    p.on_close = [](int) {};
    auto l = RowList::create(top, std::move(p));
    call({"pack", l->outer, "-fill", "x"});
    call({"wm", "deiconify", top});
    Tk::update();
    return l;
  }
  // n rows with ids, "row <k>" named, k counted from first.
  static Json many(int n, int first = 0) {
    // The ids follow the numbers, so calls with different `first` values give rows that are told
    // apart, while the same number always gives the same item.
    Json out = Json::array();
    for (int k = first; k < first + n; ++k)
      out.push_back({{"id", "id" + std::to_string(k)}, {"name", "row " + std::to_string(k)}, {"meta", "P"}, {"status", "✓"}});
    return out;
  }
  // The rows in the viewport, top to bottom.
  static std::vector<int> in_view(const RowList& l) { return testing::rows_in_view(l); }
  // Works only for a row that has widgets now; the others have no name label to ask.
  static std::string name_at(const RowList& l, int i) { return cget(l.rows[static_cast<std::size_t>(i)].name, "text"); }
  // Counts the inner frame's children, the rows that really exist in Tk.
  static std::size_t widgets(const RowList& l) { return to_strings(eval({"winfo", "children", l.inner})).size(); }
  // The rows in view and a few on either side.
  static std::size_t bound(const RowList& l) { return static_cast<std::size_t>(2 * l.visible + 2); }
  static std::vector<int> span(int from, int n) {
    std::vector<int> v;
    // For example, from 2 with n 5 gives 2, 3, 4, 5, 6.
    for (int i = from; i < from + n; ++i) v.push_back(i);
    return v;
  }
};

TEST_F(RowsInReach, ALongListHasWidgetsNearTheViewOnlyAndScrollsAsAWhole) {
  auto l = make();
  l->set(many(400), 5);
  ASSERT_EQ(l->size(), 400u);
  ASSERT_EQ(l->visible, 5);
  // With five rows showing the bound is 2 × 5 + 2 = 12 widgets for 400 rows.
  EXPECT_LE(widgets(*l), bound(*l));
  EXPECT_EQ(in_view(*l), span(0, 5));
  // The scroll region and the bar span all 400 rows.
  auto region = to_list(eval({l->canvas, "cget", "-scrollregion"}));
  ASSERT_EQ(region.size(), 4u);
  // The height is worked out from the row height, as most rows have no widgets to measure; the
  // last gap of 5 is left out.
  EXPECT_EQ(to_int(region[3]), 400LL * l->row_h - px(5));
  auto bar = to_strings(eval({l->scroll, "get"}));
  // The slider's length is the share of the whole region that the canvas shows, so it stays right
  // for rows without widgets.
  EXPECT_NEAR(std::stod(bar[1]) - std::stod(bar[0]), double(winfo_int("height", l->canvas)) / to_double(region[3]), 0.001);

  // The moves run one after another, each from where the last one ended: ten down to row 10, then
  // three up to 7. At the end the first row in view is 400 − 5 = 395. A `first` of −1 leaves the
  // exact row open, as the size of a page is Tk's choice.
  struct Case {
    const char* how;
    std::function<void()> move;
    int first;
  } cases[] = {
      {"ten wheel notches down", [&] { for (int k = 0; k < 10; ++k) l->_wheel(-120); }, 10},
      {"three up", [&] { l->_wheel(360); }, 7},
      {"the bar's slider at the end", [&] { call({cget(l->scroll, "command"), "moveto", "1.0"}); }, 395},
      {"the bar a page up", [&] { call({cget(l->scroll, "command"), "scroll", "-1", "pages"}); }, -1},
      {"the view moved by the canvas itself", [&] { call({l->canvas, "yview", "moveto", "0.5"}); }, 200},
      {"the bar's slider at the top", [&] { call({cget(l->scroll, "command"), "moveto", "0"}); }, 0},
  };
  for (const auto& c : cases) {
    c.move();
    std::vector<int> view = in_view(*l);
    ASSERT_EQ(view.size(), 5u) << c.how;
    if (c.first >= 0) {
      EXPECT_EQ(view.front(), c.first) << c.how;
    }
    // Whatever the start, the view must hold five rows in a row with no gap.
    EXPECT_EQ(view, span(view.front(), 5)) << c.how;
    // The label has to show the text of its own index, so widgets left over from rows scrolled
    // away would be caught here.
    for (int i : view) EXPECT_EQ(name_at(*l, i), "row " + std::to_string(i)) << c.how;
    EXPECT_LE(widgets(*l), bound(*l)) << c.how;
    bar = to_strings(eval({l->scroll, "get"}));
    // The slider's start is the height above the first visible row as a share of the region.
    EXPECT_NEAR(std::stod(bar[0]), double(view.front() * l->row_h) / to_double(region[3]), 0.001) << c.how;
  }
}

TEST_F(RowsInReach, RowsKeepTheirWidgetsByIdWhereverTheyMoveAndClicksReachTheirRow) {
  auto l = make();
  l->set(many(400), 5);
  // Two notches put rows 2 to 6 in view, so the update starts from a scrolled list.
  for (int k = 0; k < 2; ++k) l->_wheel(-120);
  std::map<std::string, std::string> frame_of;  // id → frame
  // An empty frame marks a row out of reach, so only rows with widgets are recorded.
  for (const auto& r : l->rows)
    if (!r.frame.empty()) frame_of[r.item["id"].get<std::string>()] = r.frame;
  ASSERT_EQ(in_view(*l), span(2, 5));

  // One arrival at the head, then a burst of 300: every row still in reach keeps its widgets.
  for (int arrivals : {1, 300}) {
    // The ids start at 1001 and 1300, so they match neither the old rows 0 to 399 nor each other.
    Json next = many(arrivals, 1000 + arrivals);
    // Old rows fill the list up to 400 again. After the burst of 300 only rows 0 to 99 are left of
    // them, now at indexes 300 to 399.
    for (int k = 0; k < 400 - arrivals; ++k) next.push_back(many(1, k)[0]);
    // Rows are matched by id here, so a row that moved down by one is still known as the same.
    l->update(next, 5);
    std::vector<int> view = in_view(*l);
    // The place is kept by index and not by item: rows 2 to 6 stay in view whatever items now
    // stand there.
    ASSERT_EQ(view, span(2, 5)) << arrivals;  // the view keeps its place
    for (int i : view) EXPECT_EQ(name_at(*l, i), next[static_cast<std::size_t>(i)]["name"].get<std::string>()) << arrivals;
    EXPECT_LE(widgets(*l), bound(*l)) << arrivals;
    for (const auto& r : l->rows) {
      if (r.frame.empty()) continue;
      auto was = frame_of.find(r.item["id"].get<std::string>());
      if (was != frame_of.end()) {
        // An id that had widgets before and has them now must still have the same frame.
        EXPECT_EQ(r.frame, was->second) << arrivals;
      }
      // Ids met for the first time are added, so the next round checks those as well.
      frame_of[r.item["id"].get<std::string>()] = r.frame;
    }
    // A click on a row in view reaches that row's index now.
    clicks.clear();
    call({"event", "generate", l->rows[static_cast<std::size_t>(view[1])].name, "<Button-1>"});
    // A kept row was bound when it had another index, so the click must report where it stands
    // now.
    EXPECT_EQ(clicks, std::vector<int>{view[1]}) << arrivals;
  }
  // Row texts all follow the new items, the rows out of reach too.
  EXPECT_EQ(l->texts[399], "row 99    P · ✓");
}

}  // namespace
}  // namespace meridoka::toolkit
