// The common message window: the order of its buttons, its place over the parent, and the real
// window's buttons, keys and commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/dialogs/message.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "tests/support/window_fixture.h"

namespace meridoka::dialogs {
namespace {
using namespace toolkit;

TEST(MsgButtons, ActionsArePackedLastFirstThenClose) {
  struct Case {
    std::size_t n;
    std::vector<int> want;
  } cases[] = {{0, {-1}}, {1, {0, -1}}, {2, {1, 0, -1}}, {3, {2, 1, 0, -1}}};
  for (const auto& c : cases) EXPECT_EQ(msg_pack_order(c.n), c.want) << c.n;
}

TEST(MsgPlace, CentredAcrossTheParentAndEightyBelowItsTop) {
  struct Case {
    long long px, py, pw, w;
    MsgPlace want;
  } cases[] = {
      {100, 50, 470, 370, {150, 130}},   // narrower: centred
      {100, 50, 470, 471, {99, 130}},    // one wider: the odd negative half goes down
      {0, 0, 300, 400, {-50, 80}},       // wider than a parent at the edge: negative x
      {10, 20, 300, 300, {10, 100}},     // same width
  };
  for (const auto& c : cases) {
    EXPECT_EQ(msg_place(c.px, c.py, c.pw, c.w, 80), c.want) << c.pw << " " << c.w;
  }
}

struct MsgWindow : testing::WindowTest {
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    call({"wm", "geometry", top, "470x300+100+50"});
    call({"wm", "deiconify", top});
    Tk::update();
  }
};

TEST_F(MsgWindow, RowReadsCloseThenActionsInOrderFlushRight) {
  struct Case {
    std::vector<std::string> labels;
    std::vector<std::string> want;
  } cases[] = {{{}, {"知道了"}}, {{"A"}, {"知道了", "A"}}, {{"A", "B"}, {"知道了", "A", "B"}}};
  for (const auto& c : cases) {
    std::vector<MsgAction> acts;
    for (auto& l : c.labels) acts.push_back({l, [] {}});
    std::string w = msg_win(top, "标题", "正文", acts);
    Tk::update();
    EXPECT_EQ(button_texts(w), c.want);
    // Flush right: the last button ends at the content frame's inner space, px(8) further in
    // when it is the close button alone.
    std::string last = find_button(w, c.want.back());
    long long right = winfo_int("rootx", last) + winfo_int("width", last);
    EXPECT_EQ(winfo_int("rootx", w) + winfo_int("width", w) - right, px(22) + (c.labels.empty() ? px(8) : 0));
    EXPECT_EQ(call({"grab", "current"}), w);
    destroy(w);
    Tk::update();
  }
}

TEST_F(MsgWindow, PlacedOverTheParentNotResizableAndTransient) {
  std::string w = msg_win(top, "标题", "一段\n两行的正文", {}, MsgKind::error);
  Tk::update();
  long long ww = winfo_int("reqwidth", w);
  EXPECT_EQ(call({"wm", "geometry", w}),
            std::to_string(ww) + "x" + std::to_string(winfo_int("reqheight", w)) + "+" +
                std::to_string(winfo_int("rootx", top) + (470 - ww) / 2) + "+" +
                std::to_string(winfo_int("rooty", top) + px(80)));
  EXPECT_EQ(call({"wm", "resizable", w}), "0 0");
  EXPECT_EQ(call({"wm", "transient", w}), top);
  EXPECT_EQ(call({"wm", "title", w}), "标题");
  destroy(w);
}

TEST_F(MsgWindow, LongBodyWrapsAndKeepsItsLineBreaks) {
  std::string body = std::string(200, 'x') + "\n" + "第二行";
  std::string w = msg_win(top, "标题", body);
  Tk::update();
  // Wrapped at px(320): the window is no wider than that plus the inner space.
  EXPECT_LE(winfo_int("reqwidth", w), px(320) + 2 * px(22) + 4);
  EXPECT_GT(winfo_int("reqheight", w), px(100));
  destroy(w);
}

TEST_F(MsgWindow, EscapeClosesWithoutRunningAnyCommand) {
  int runs = 0;
  std::string w = msg_win(top, "标题", "正文", {{"A", [&] { ++runs; }}});
  Tk::update();
  call({"focus", "-force", w});
  call({"event", "generate", w, "<Escape>"});
  Tk::update();
  EXPECT_FALSE(exists(w));
  EXPECT_EQ(runs, 0);
}

TEST_F(MsgWindow, ActionRunsWhileTheWindowStandsThenClosesIt) {
  bool stood = false;
  std::string other;
  std::string w;
  w = msg_win(top, "标题", "正文", {{"打开", [&] {
                                     stood = exists(w);
                                     other = new_path(top, "other");
                                     call({"toplevel", other});
                                   }}});
  Tk::update();
  call({find_button(w, "打开"), "invoke"});
  Tk::update();
  EXPECT_TRUE(stood);
  EXPECT_FALSE(exists(w));
  EXPECT_TRUE(exists(other));
  destroy(other);
}

TEST_F(MsgWindow, FailingActionStillClosesTheWindow) {
  std::string w = msg_win(top, "标题", "正文", {{"坏", [] { throw std::runtime_error("boom"); }}});
  Tk::update();
  EXPECT_FALSE(try_call({find_button(w, "坏"), "invoke"}));
  Tk::update();
  EXPECT_FALSE(exists(w));
}

TEST_F(MsgWindow, AskReturnsTheChosenActionOrMinusOne) {
  struct Case {
    std::string press;  // a button's text, or "" for Escape
    int want;
  } cases[] = {{"删除", 1}, {"导出", 0}, {"知道了", -1}, {"", -1}};
  for (const auto& c : cases) {
    // The choice is made from a timer while msg_ask waits.
    Timers timers;
    timers.after(100, [&] {
      std::string w = to_strings(eval({"winfo", "children", top})).back();
      if (c.press.empty()) {
        call({"focus", "-force", w});
        call({"event", "generate", w, "<Escape>"});
      } else {
        call({find_button(w, c.press), "invoke"});
      }
    });
    EXPECT_EQ(msg_ask(top, "标题", "正文", {"导出", "删除"}), c.want) << c.press;
  }
}

}  // namespace
}  // namespace meridoka::dialogs
