// The window chrome's rules as tables: the title-bar buttons' hover colours, the edge a released
// drag docks at, the edge tab's and name tip's places, position strings with negative numbers,
// and the height fit's decisions driven through a fake layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/window/chrome_rules.h"
#include "desktop/window/height_fit.h"

namespace meridoka::window {
namespace {

using platform::ScreenRect;

TEST(ChromeRules, TitleBarButtonColours) {
  toolkit::TitlebarTheme tb{"#101010", "#F0F0F0", "#A0A0A0", "#303030", "#202020"};
  struct Case {
    const char* kind;
    bool hover;
    const char* bg;
    const char* fg;
  } cases[] = {
      {"close", true, "#E81123", "#FFFFFF"},  // the close button's red does not follow the palette
      {"close", false, "#101010", "#F0F0F0"},
      {"normal", true, "#303030", "#F0F0F0"},
      {"normal", false, "#101010", "#F0F0F0"},
  };
  for (const auto& k : cases) {
    auto [bg, fg] = tb_btn_colours(k.kind, k.hover, tb);
    EXPECT_EQ(bg, k.bg) << k.kind << " " << k.hover;
    EXPECT_EQ(fg, k.fg) << k.kind << " " << k.hover;
  }
}

TEST(ChromeRules, EdgeSide) {
  const ScreenRect one{0, 0, 1920, 1080};
  const ScreenRect two{-1920, 0, 3840, 1080};  // a second monitor left of the primary one
  const ScreenRect narrow{0, 0, 500, 1080};    // a window within reach of both sides
  struct Case {
    long long x, w;
    ScreenRect vs;
    int near;
    const char* side;
  } cases[] = {
      {26, 470, one, 26, "left"},   // 26 pixels from the left edge docks
      {27, 470, one, 26, ""},       // 27 does not
      {-20, 470, one, 26, "left"},  // pushed past the edge docks too
      {1920 - 470 - 26, 470, one, 26, "right"},
      {1920 - 470 - 27, 470, one, 26, ""},
      {1920 - 470 + 30, 470, one, 52, "right"},  // a scale of 2 doubles the reach
      {700, 470, one, 26, ""},                   // the middle: nothing (top and bottom never dock)
      {0, 470, two, 26, ""},                     // the primary's left border is no desktop edge
      {-1910, 470, two, 26, "left"},
      {3, 480, narrow, 26, "left"},              // both in reach: left wins
  };
  for (const auto& k : cases) {
    EXPECT_EQ(edge_side_at(k.x, k.w, k.vs, k.near), k.side) << k.x << " in " << k.vs.x << "+" << k.vs.w;
  }
}

TEST(ChromeRules, EdgeTabPlaceAndClamp) {
  const ScreenRect one{0, 0, 1920, 1080};
  const ScreenRect two{-1920, 0, 3840, 1080};
  const ScreenRect tall_left{-1920, -200, 3840, 1400};  // monitors of different heights
  struct Case {
    const char* side;
    long long oy, h;
    ScreenRect vs;
    ScreenRect tab;
  } cases[] = {
      {"left", 200, 700, one, {0, 531, 14, 38}},         // middle level with the window's middle
      {"right", 200, 700, one, {1906, 531, 14, 38}},
      {"left", -600, 700, one, {0, 24, 14, 38}},         // near the top: vy + 24
      {"left", 900, 700, one, {0, 1080 - 38 - 24, 14, 38}},  // near the bottom
      {"left", 100, 700, two, {-1920, 431, 14, 38}},     // flush with the desktop's own left
      {"left", -500, 600, tall_left, {-1920, -176, 14, 38}},  // the bounding rectangle limits it
      {"left", 0, 37, one, {0, 24, 14, 38}},             // floor of a negative half: -1 → top limit
      {"left", 100, 37, one, {0, 99, 14, 38}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(edge_tab_rect(k.side, k.oy, k.h, k.vs, 14, 38, 24), k.tab) << k.side << " " << k.oy;
  }
  // The two limits cross on a desktop lower than the tab plus both margins: the bottom one wins.
  EXPECT_EQ(edge_tab_rect("left", 0, 700, {0, 0, 800, 60}, 14, 38, 24).y, 60 - 38 - 24);
}

TEST(ChromeRules, NameTipPlace) {
  const ScreenRect one{0, 0, 1920, 1080};
  struct Case {
    const char* side;
    ScreenRect tab;
    int tw, th;
    long long x, y;
  } cases[] = {
      {"left", {0, 500, 14, 38}, 60, 24, 14 + 7, 507},         // right of the tab, centred
      {"right", {1906, 500, 14, 38}, 60, 24, 1906 - 60 - 7, 507},  // its right edge 7 left of the tab
      {"left", {0, 0, 14, 38}, 60, 50, 21, 2},                 // pushed inside, 2 from the top
      {"right", {1906, 1060, 14, 38}, 60, 24, 1839, 1080 - 24 - 2},
      {"left", {1900, 500, 14, 38}, 60, 24, 1920 - 60 - 2, 507},  // never past the far edge
  };
  for (const auto& k : cases) {
    auto [x, y] = edge_tip_xy(k.side, k.tab, k.tw, k.th, one, 7, 2);
    EXPECT_EQ(x, k.x) << k.side << " " << k.tab.y;
    EXPECT_EQ(y, k.y) << k.side << " " << k.tab.y;
  }
}

TEST(ChromeRules, GeometryStringsKeepTheirMinusSigns) {
  EXPECT_EQ(position_text(-1500, 300), "+-1500+300");
  EXPECT_EQ(position_text(0, -24), "+0+-24");
  EXPECT_EQ(position_text(12, 34), "+12+34");
  EXPECT_EQ(geometry_of(14, 38, -1920, 531), "14x38+-1920+531");
  EXPECT_EQ(geometry_of(470, 600, -5, -7), "470x600+-5+-7");
}

// A window of five stacked parts, packed in this order: the rows above the QR card (`before`),
// the QR card, the text bar, the inbox rows and what follows them (`after`). The packer hands out
// height in packing order, so an inline text bar is squeezed only once the inbox rows and `after`
// have nothing left to give; a pinned one is served first.
struct FakeLayout : FitLayout {
  int S = 1400, before = 320, qr = 200, tbar = 60, after = 80, row = 30, rows_total = 8;
  int h = 730, visible = 1;
  bool collapsed_view = false;  // what apply_qr last showed
  bool shown = true, mapped = true;
  std::string* v = nullptr;     // the text bar's placement, shared with the state
  bool* collapsed = nullptr;    // the card's fold state, shared with the state
  std::vector<int> heights;     // every height set
  std::vector<int> retries, deferred;
  int qr_applied = 0;

  int px(int d) override { return d; }
  void settle() override {}
  int screen_h() override { return S; }
  int requested_h() override {
    return before + (collapsed_view ? 0 : qr) + tbar + after + visible * row;
  }
  int current_h() override { return h; }
  void set_height(int hh) override {
    h = hh;
    heights.push_back(hh);
  }
  int visible_rows() override { return visible; }
  void set_visible_rows(int n) override { visible = std::max(1, n); }
  int row_h() override { return row; }
  int squeeze() {
    int deficit = std::max(0, requested_h() - h);
    if (*v == "bottom") return 0;
    return std::clamp(deficit - (after + visible * row), 0, tbar);
  }
  bool tbar_mapped() override { return mapped && shown && squeeze() < tbar; }
  int tbar_requested_h() override { return tbar; }
  int tbar_short() override { return tbar_mapped() ? squeeze() : 0; }
  bool root_mapped() override { return mapped && shown; }
  bool root_hidden() override { return !shown; }
  int qr_requested_h() override { return qr; }
  void apply_qr() override {
    ++qr_applied;
    collapsed_view = *collapsed;
  }
  void pin_bottom() override { *v = "bottom"; }
  void unpin() override { *v = "inline"; }
  void retry_later(int, int rows) override { retries.push_back(rows); }
  void when_shown(int rows) override { deferred.push_back(rows); }
};

struct Fit {
  bool busy = false, collapsed = false, manual = false, auto_ = false, open = true;
  int retry = 0;
  std::string v = "inline";
  bool hidden_bar = false;
  FakeLayout L;
  Fit() {
    L.v = &v;
    L.collapsed = &collapsed;
  }
  void run(int rows) { fit_window(L, FitState{busy, retry, collapsed, manual, auto_, open, v, hidden_bar}, rows); }
};

TEST(HeightFit, Decisions) {
  struct Case {
    const char* what;
    int S, before, rows;
    bool open, manual, hidden_bar;
    int visible, height;
    bool folded;
    const char* bar;
  } cases[] = {
      // 8 rows wanted on a tall screen: five shown, the window as tall as its content.
      {"tall, eight rows", 1400, 320, 8, true, false, false, 5, 810, false, "inline"},
      // 600 high: rows cut to one, the text bar squeezed, so the QR card folds; no pin needed.
      {"short, eight rows", 600, 320, 8, true, false, false, 1, 490, true, "inline"},
      // The user's own fold choice holds: the card stays and the text bar is pinned instead.
      {"short, manual card", 600, 320, 8, true, true, false, 1, 560, false, "bottom"},
      // A switched-off text bar never counts as squeezed and is never pinned; the window still
      // does not fit, so the card folds before the bottom is cut.
      {"short, no text bar", 600, 320, 8, true, false, true, 1, 490, true, "inline"},
      // Folded inbox: no rows are asked for, the visible count stays, the rest fits.
      {"inbox folded", 1400, 320, 8, false, false, false, 1, 690, false, "inline"},
      // One row and content too tall: no rows to cut, so the card folds and all of it fits.
      {"one row, too tall", 600, 300, 1, true, false, false, 1, 470, true, "inline"},
      // The same with the user's card: it stays, and the window is held at the ceiling.
      {"one row, too tall, manual card", 600, 300, 1, true, true, false, 1, 560, false, "inline"},
  };
  for (const auto& k : cases) {
    Fit f;
    f.L.S = k.S;
    f.L.before = k.before;
    f.open = k.open;
    f.manual = k.manual;
    f.hidden_bar = k.hidden_bar;
    f.run(k.rows);
    EXPECT_EQ(f.L.visible, k.visible) << k.what;
    EXPECT_EQ(f.L.h, k.height) << k.what;
    EXPECT_EQ(f.collapsed, k.folded) << k.what;
    EXPECT_EQ(f.auto_, k.folded) << k.what;
    EXPECT_EQ(f.v, k.bar) << k.what;
    EXPECT_FALSE(f.busy) << k.what;
  }
}

TEST(HeightFit, RowCuts) {
  // max_h = 1000 - 80 = 920; five rows of 30 ask 320 + 200 + 60 + 80 + 150 = 810 + before extra.
  struct Case {
    int extra;  // pixels above max_h with five rows
    int visible;
  } cases[] = {{10, 4}, {29, 4}, {75, 3}, {0, 5}, {500, 1}};
  for (const auto& k : cases) {
    Fit f;
    f.L.S = 1000;
    f.L.before = 320 + (920 - 810) + k.extra;
    f.run(8);
    EXPECT_EQ(f.L.visible, k.visible) << k.extra;
  }
}

TEST(HeightFit, GuardsRetriesAndDeferral) {
  {  // a fit inside a fit changes nothing
    Fit f;
    f.busy = true;
    f.run(8);
    EXPECT_EQ(f.L.visible, 1);
    EXPECT_TRUE(f.L.heights.empty());
    EXPECT_TRUE(f.busy);
  }
  {  // hidden: put off until shown, nothing measured or set
    Fit f;
    f.L.shown = false;
    f.run(3);
    EXPECT_EQ(f.L.deferred, std::vector<int>{3});
    EXPECT_TRUE(f.L.heights.empty());
    EXPECT_EQ(f.L.visible, 1);
  }
  {  // shown but not mapped yet: twelve retries 80 ms apart, then the whole bar counts as squeezed
    Fit f;
    f.L.S = 600;
    f.L.mapped = false;
    for (int i = 0; i < 12; ++i) f.run(2);
    EXPECT_EQ(f.L.retries.size(), 12u);
    EXPECT_EQ(f.retry, 12);
    f.run(2);
    EXPECT_EQ(f.L.retries.size(), 12u);
    EXPECT_EQ(f.retry, 0);
    EXPECT_TRUE(f.collapsed);
  }
  {  // a height within 2 pixels of the present one is left alone
    Fit f;
    f.L.h = 810 + 2;
    f.run(8);
    EXPECT_TRUE(f.L.heights.empty());
    f.L.h = 810 + 3;
    f.run(8);
    EXPECT_EQ(f.L.heights, std::vector<int>{810});
  }
}

TEST(HeightFit, RoomComingBackUndoesTheFoldAndThePin) {
  Fit f;
  f.L.S = 600;
  f.manual = false;
  f.v = "bottom";  // pinned by an earlier fit
  f.collapsed = f.auto_ = true;
  f.L.collapsed_view = true;
  f.L.S = 1400;
  f.run(1);
  EXPECT_EQ(f.v, "inline");
  EXPECT_FALSE(f.collapsed);
  EXPECT_FALSE(f.auto_);
  // The card shown again gets its height in the same fit.
  EXPECT_EQ(f.L.h, 320 + 200 + 60 + 80 + 30);
  // A fold the user made is never undone by a fit.
  Fit g;
  g.collapsed = true;
  g.manual = true;
  g.L.collapsed_view = true;
  g.run(1);
  EXPECT_TRUE(g.collapsed);
}

}  // namespace
}  // namespace meridoka::window
