// The quit confirmation and the ordered shutdown in this process: the placement table, the
// elapsed-time text, the window's tray pump, the dialog's one-at-a-time rule and its ways out, and the
// shutdown's order, log lines and guarded steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/app_log.h"
#include "desktop/dialogs/quit.h"
#include "desktop/window/context.h"
#include "desktop/window/panels.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "tests/support/fake_actions.h"
#include "tests/support/test_env.h"
#include "tests/support/test_view.h"
#include "tests/support/window_fixture.h"

namespace meridoka::dialogs {
namespace {
using namespace toolkit;

// PlaceInput holds the dialog's width and height, whether the main window is shown, its x, y,
// width and height, the screen's size, and the strip kept free at the bottom. Over a shown window
// x = 100 + (400 - 350) / 2 = 125 and y = 100 + (300 - 150) / 3 = 150. A negative spare counts as
// 0, so the 500 wide dialog starts at 100, not 50. The result is then held on the screen: 950
// becomes 1000 - 150 - 40 = 810.
TEST(QuitPlace, TheCasesOfTheQuestion) {
  struct Case {
    const char* what;
    PlaceInput in;
    PlaceXY want;
  } cases[] = {
      {"shown, room for both", {350, 150, true, 100, 100, 400, 300, 1600, 1000, 40}, {125, 150}},
      {"shown, dialog wider and taller than the main window", {500, 400, true, 100, 100, 400, 300, 1600, 1000, 40}, {100, 100}},
      {"hidden: centred on the screen, a third of the free height", {350, 150, false, 100, 100, 400, 300, 1600, 1000, 40}, {625, 283}},
      {"near the bottom: 40 stay free", {350, 150, true, 100, 900, 400, 300, 1600, 1000, 40}, {125, 810}},
      {"near the right edge", {350, 150, true, 1500, 100, 400, 300, 1600, 1000, 40}, {1250, 150}},
      {"left of and above the origin", {350, 150, true, -600, -500, 400, 300, 1600, 1000, 40}, {0, 0}},
      {"larger than the screen sits at 0", {1800, 1200, false, 0, 0, 0, 0, 1600, 1000, 40}, {0, 0}},
      {"odd halves go down", {351, 150, true, 100, 100, 400, 301, 1600, 1000, 40}, {124, 150}},
  };
  for (const auto& c : cases) EXPECT_EQ(place_dialog_xy(c.in), c.want) << c.what;
}

// The text follows the binary value: the double nearest 1.005 lies just below it and rounds to
// 1.00, while 1.006 gives 1.01. A negative time is shown as 0.00.
TEST(QuitLines, ElapsedTimeHasTwoDecimals) {
  struct Case {
    double s;
    const char* want;
  } cases[] = {{0.04, "0.04"}, {0.0, "0.00"}, {1.005, "1.00"}, {1.006, "1.01"}, {12.5, "12.50"}, {-0.3, "0.00"}};
  for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.s), c.want) << c.s;
  EXPECT_EQ(stage_line("quit: 窗口已关闭 ", 0.04), "quit: 窗口已关闭 0.04s");
}

// The window's tray pump (its body lives with the window's tray wiring) as the quit reaches it.
struct TrayPump : testing::WindowTest {};

// Each row is one pump_tray pass over a fresh context: O is a restore, Q the question. An unknown
// word is taken out and skipped, so "bogus" does not hold up the open behind it. Words left after
// a quit wait for the next pass.
TEST_F(TrayPump, QueueContentsToCalls) {
  struct Case {
    std::vector<std::string> queue;
    bool quitting;
    bool quit_starts_shutdown;
    std::string want_calls;
    std::size_t left;
    std::size_t rearmed;  // pending timers afterwards: the next pass, or none
  } cases[] = {
      {{}, false, false, "", 0, 1},
      {{"open"}, false, false, "O", 0, 1},
      {{"open", "bogus", "open"}, false, false, "OO", 0, 1},
      {{"open", "quit", "open"}, false, false, "OQ", 1, 1},  // the drain stops after a quit
      {{"quit", "quit"}, false, false, "Q", 1, 1},
      {{"quit", "open"}, false, true, "Q", 1, 0},            // the quit started the shutdown
      {{"open", "quit"}, true, false, "", 2, 0},             // quitting: nothing handled
  };
  for (const auto& c : cases) {
    window::WindowContext w;
    w.root = top;
    std::string calls;
    w.quitting.v = c.quitting;
    testing::view_of(w).on_restore_from_tray = [&] { calls += "O"; };
    testing::give_fake_actions(w).on_confirm_quit = [&] {
      calls += "Q";
      // Setting the flag inside the callback makes the pump look at it again after the quit, not
      // just on entry; otherwise a timer would be pending here too.
      if (c.quit_starts_shutdown) w.quitting.v = true;
    };
    for (auto& word : c.queue) w.tray_q.put(word);
    pump_tray(w);
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(w.tray_q.size(), c.left);
    EXPECT_EQ(w.timers.pending(), c.rearmed);
  }
}

struct QuitDialog : testing::WindowTest {
  bool quitting = false;
  int quits = 0;
  // Starts as true, so the later check for false passes only if the shutdown's first step ran and
  // found the confirmation already cleared.
  bool confirming_at_quit = true;
  std::unique_ptr<QuitConfirm> qc;

  // A skip in the base SetUp does not leave this function, hence the explicit return; qc then
  // stays null. The fixed geometry gives the placement test its 400 and 300.
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    call({"wm", "geometry", top, "400x300+100+100"});
    call({"wm", "deiconify", top});
    Tk::update();
    // A shutdown whose first step notes the quit and that ends nothing (its root is not there).
    ShutdownSteps st;
    // Naming a window that does not exist keeps top standing through the shutdown, so the tests
    // can still look at its children.
    st.root = top + ".none";
    st.bound_s = 0;
    st.edge_tab_destroy = [this] {
      ++quits;
      confirming_at_quit = qc->confirming();
    };
    st.exit = [](int) {};
    // Shutdown gets the address of quitting, so a test that sets the fixture's flag changes what
    // the dialog goes by.
    qc = std::make_unique<QuitConfirm>(top, std::make_shared<Shutdown>(std::move(st), &quitting));
  }
  void TearDown() override {
    qc.reset();
    WindowTest::TearDown();
  }
  // The dialog is a child of top, so the direct children of class Toplevel are counted and the
  // other widgets passed over.
  int dialogs_open() {
    int n = 0;
    for (auto& c : to_strings(eval({"winfo", "children", top}))) {
      if (winfo("class", c) == "Toplevel") ++n;
    }
    return n;
  }
};

TEST_F(QuitDialog, OneDialogAtATimeAndASecondRequestRaisesIt) {
  qc->confirm_quit();
  Tk::pump(0.1);
  std::string d = qc->dialog();
  ASSERT_TRUE(exists(d));
  EXPECT_TRUE(qc->confirming());
  std::string geo = call({"wm", "geometry", d});
  qc->confirm_quit();
  qc->confirm_quit();
  Tk::pump(0.1);
  EXPECT_EQ(dialogs_open(), 1);
  EXPECT_EQ(qc->dialog(), d);
  EXPECT_EQ(call({"wm", "geometry", d}), geo);
  EXPECT_EQ(call({"grab", "current"}), d);
  EXPECT_EQ(call({"wm", "transient", d}), top);
  // Row: "取消" then "退出", flush right, px(9) apart; the focus on Cancel.
  std::string quit_b = find_button(d, "退出"), cancel_b = find_button(d, "取消");
  EXPECT_EQ(winfo_int("rootx", quit_b) - (winfo_int("rootx", cancel_b) + winfo_int("width", cancel_b)), px(9));
  // Focus changes arrive through window system events, so more of these are run before the focus
  // is read.
  Tk::pump(0.3);
  EXPECT_EQ(call({"focus"}), cancel_b);
}

TEST_F(QuitDialog, PlacedOverTheShownMainWindow) {
  qc->confirm_quit();
  Tk::update();
  std::string d = qc->dialog();
  // The expected place comes from the same function, fed with measured values: this test covers
  // what the dialog passes in, and QuitPlace covers the arithmetic.
  PlaceInput in{winfo_int("reqwidth", d), winfo_int("reqheight", d), true, winfo_int("rootx", top),
                winfo_int("rooty", top), 400, 300, winfo_int("screenwidth", d), winfo_int("screenheight", d), px(40)};
  PlaceXY at = place_dialog_xy(in);
  EXPECT_EQ(winfo_int("rootx", d), at.x);
  EXPECT_EQ(winfo_int("rooty", d), at.y);
}

TEST_F(QuitDialog, HiddenMainWindowLeavesTheDialogStandingAlone) {
  call({"wm", "withdraw", top});
  Tk::update();
  qc->confirm_quit();
  Tk::update();
  std::string d = qc->dialog();
  // Tk keeps a transient window withdrawn along with its master, so a dialog tied to the hidden
  // main window would not appear.
  EXPECT_EQ(call({"wm", "transient", d}), "");
  EXPECT_EQ(winfo("ismapped", d), "1");
  long long sw = winfo_int("screenwidth", d);
  EXPECT_EQ(winfo_int("rootx", d), (sw - winfo_int("reqwidth", d)) / 2);
}

// The rounds share one QuitConfirm, so each way out must also clear the confirmation: with it left
// set, the next round's confirm_quit would open nothing.
TEST_F(QuitDialog, EveryWayOutButQuitLeavesItRunning) {
  for (std::string way : {"cancel", "escape", "closebox", "destroyed"}) {
    qc->confirm_quit();
    Tk::update();
    std::string d = qc->dialog();
    ASSERT_TRUE(exists(d)) << way;
    if (way == "cancel") {
      call({find_button(d, "取消"), "invoke"});
    } else if (way == "escape") {
      // Tk sends generated key events to the focus window, so without the forced focus Escape
      // could miss the dialog.
      call({"focus", "-force", d});
      call({"event", "generate", d, "<Escape>"});
    } else if (way == "closebox") {
      eval({"eval", call({"wm", "protocol", d, "WM_DELETE_WINDOW"})});
    } else {
      destroy(d);  // as a redraw would
    }
    Tk::update();
    EXPECT_FALSE(exists(d)) << way;
    EXPECT_FALSE(qc->confirming()) << way;
    EXPECT_EQ(quits, 0) << way;
  }
  // And the next request opens a new one.
  qc->confirm_quit();
  Tk::update();
  EXPECT_EQ(dialogs_open(), 1);
}

TEST_F(QuitDialog, QuitClosesTheDialogBeforeTheShutdown) {
  qc->confirm_quit();
  Tk::update();
  std::string d = qc->dialog();
  call({find_button(d, "退出"), "invoke"});
  Tk::update();
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(confirming_at_quit);
  EXPECT_FALSE(exists(d));
}

TEST_F(QuitDialog, NothingOnceQuitting) {
  quitting = true;
  qc->confirm_quit();
  Tk::update();
  EXPECT_EQ(dialogs_open(), 0);
  EXPECT_FALSE(qc->confirming());
}

// Creating a dialog under a parent that does not exist is a Tcl error, which confirm_quit has to
// catch and log itself. The confirmation must be off again, or the second request would find one
// under way and open nothing.
TEST_F(QuitDialog, ADialogThatFailsToOpenLeavesNoConfirmationUnderWay) {
  testing::TempDir logs;
  base::set_log_dir(logs.path());
  std::string missing = top + ".notyet";
  ShutdownSteps st;
  st.bound_s = 0;
  st.exit = [](int) {};
  QuitConfirm broken(missing, std::make_shared<Shutdown>(std::move(st)));
  broken.confirm_quit();
  EXPECT_FALSE(broken.confirming());
  EXPECT_NE(testing::read_file(logs / "app.log").find("退出确认框打开失败: "), std::string::npos);
  // Once the window is there, the next request opens the question.
  call({"toplevel", missing});
  broken.confirm_quit();
  Tk::update();
  EXPECT_TRUE(broken.confirming());
  EXPECT_TRUE(exists(broken.dialog()));
  base::set_log_dir({});
}

struct ShutdownOrder : testing::WindowTest {
  testing::TempDir logs;
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    base::set_log_dir(logs.path());
  }
  // The log directory is let go before logs is removed with the fixture, and the cleared name
  // keeps the base teardown off a window that is gone.
  void TearDown() override {
    base::set_log_dir({});
    top.clear();  // the shutdown destroyed it
    WindowTest::TearDown();
  }
};

// The letters spell the stages: edge tab, drop target, window alive set to false (true would give
// A), tray, listeners, grace, flush, exit. D and L throw after leaving their letter, and the
// stages behind them must still run, so a failing step cannot keep the program from its exit.
TEST_F(ShutdownOrder, StagesRunInOrderGuardedAndLogged) {
  std::string calls;
  int code = -1;
  bool top_gone_before_alive = false;
  ShutdownSteps st;
  st.root = top;
  st.edge_tab_destroy = [&] { calls += "E"; };
  st.revoke_drop = [&] {
    calls += "D";
    throw std::runtime_error("revoke failed");
  };
  st.set_window_alive = [&](bool v) {
    calls += v ? "A" : "a";
    top_gone_before_alive = !exists(top);
  };
  st.tray_stop = [&] { calls += "T"; };
  st.listeners_stop = [&] {
    calls += "L";
    throw std::runtime_error("shutdown failed");
  };
  // The grace comes in seconds and is written in tenths: 0.5 * 10 gives G5, which shows that
  // grace_s is handed on.
  st.connections_grace = [&](double s) { calls += "G" + std::to_string(static_cast<int>(s * 10)); };
  st.state_flush = [&] { calls += "F"; };
  st.grace_s = 0.5;
  st.bound_s = 0;
  st.exit = [&](int c) {
    calls += "X";
    code = c;
  };
  Shutdown sd(st);
  sd.quit_app();
  EXPECT_EQ(calls, "EDaTLG5FX");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(sd.quitting());
  EXPECT_TRUE(top_gone_before_alive);
  std::string log = testing::read_file(logs / "app.log");
  auto at = [&](const char* s) { return log.find(s); };
  ASSERT_NE(at("quit: 触发 thread="), std::string::npos);
  ASSERT_NE(at("quit: 窗口已关闭 "), std::string::npos);
  EXPECT_LT(at("quit: 触发 thread="), at("quit: 窗口已关闭 "));
  EXPECT_LT(at("quit: 窗口已关闭 "), at("quit: 托盘已移除 "));
  EXPECT_LT(at("quit: 托盘已移除 "), at("quit: 服务已停止 "));
  // A second call writes nothing and calls nothing.
  sd.quit_app();
  EXPECT_EQ(calls, "EDaTLG5FX");
  EXPECT_EQ(testing::read_file(logs / "app.log"), log);
}

// Steps left unset are empty std::functions, and calling one throws std::bad_function_call, so the
// shutdown must skip or guard them. A stage line is written whether or not the stage had a step.
TEST_F(ShutdownOrder, WithoutTrayOrDropTargetTheLinesStillCome) {
  int code = -1;
  ShutdownSteps st;
  st.root = top;
  st.bound_s = 0;
  st.exit = [&](int c) { code = c; };
  Shutdown sd(st);
  sd.quit_app();
  EXPECT_EQ(code, 0);
  std::string log = testing::read_file(logs / "app.log");
  for (const char* s : {"quit: 窗口已关闭 ", "quit: 托盘已移除 ", "quit: 服务已停止 "}) {
    EXPECT_NE(log.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace meridoka::dialogs
