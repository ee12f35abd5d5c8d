// The real program on private desktops with a panel (openbox and tint2, whose strut the window
// manager leaves out of its work area): after placement and height fit the main window lies in
// the work area, at the screen sizes users have and with a saved position low on the screen,
// which stays on file as the user left it; a settings window taller than the work area takes
// the work area's height and its content scrolls to its Close button. Root screenshots are kept
// in artifacts/ as work_area_*.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/support/window_program.h"
#include "tests/window/program_probe.h"

namespace meridoka::testing {
namespace {

const std::vector<std::string> kMainWindow = {"--onlyvisible", "--classname", "^meridoka$"};

struct Case {
  const char* screen;
  int panel_top_min;  // the work area's bottom is at most this (tint2 took its strip)
};

// Starts the program with its window in lang on home (whose other files the test wrote first)
// and waits for its main window; the test stops at a failure.
void start_program(const TempDir& home, const std::string& lang, std::unique_ptr<MeridokaProcess>* prog,
                   unsigned long* win) {
  write_file(home.path() / "data" / "lang.json", R"({"lang": ")" + lang + R"(", "src": "user"})");
  *prog = std::make_unique<MeridokaProcess>(window_options(home.path()));
  ASSERT_TRUE((*prog)->running()) << (*prog)->output();
  *win = wait_window(kMainWindow, 15);
  ASSERT_NE(*win, 0u) << (*prog)->app_log();
}

// Eight uploads from a phone, the inbox unfolded by a click on its title, and the QR card shown
// again by a click on its bar: the fit grows the window to its tallest.
void fill_inbox(const MeridokaProcess& prog, unsigned long win) {
  std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  for (int i = 1; i <= 8; ++i) {
    auto up = http_once(prog.port(), "PUT", "/api/upload?name=photo" + std::to_string(i) + ".txt&d=areaphone",
                        {{"Cookie", cookie}}, "bytes of upload " + std::to_string(i), PHONE_IP);
    ASSERT_TRUE(up && up->status == 200) << (up ? up->body : "no answer");
  }
  ::usleep(2000000);
  auto g = geometry(win);
  ASSERT_TRUE(g);
  click_at((*g)[0] + 90, (*g)[1] + (*g)[3] - 70);
  ::usleep(1200000);
  ASSERT_TRUE(click_widget("*.qrbar*"));
  ::usleep(1500000);
}

TEST(ProgramWorkArea, TheMainWindowStaysInsideTheWorkAreaAtEachScreenSize) {
  for (const Case& c : {Case{"1920x1080x24", 1080 - 20}, Case{"1366x768x24", 768 - 20}}) {
    SCOPED_TRACE(c.screen);
    DesktopBed bed(true, c.screen);
    if (!bed.ok()) GTEST_SKIP() << bed.why();
    TempDir home;
    std::unique_ptr<MeridokaProcess> prog;
    unsigned long win = 0;
    ASSERT_NO_FATAL_FAILURE(start_program(home, "zh", &prog, &win));
    ::usleep(800000);
    auto area = work_area();
    ASSERT_TRUE(area);
    ASSERT_LE((*area)[1] + (*area)[3], c.panel_top_min) << "tint2 holds a strip at the bottom";
    fill_inbox(*prog, win);
    auto g = geometry(win);
    ASSERT_TRUE(g);
    screenshot_root(std::string("work_area_main_") + c.screen + ".png");
    EXPECT_GE((*g)[1], (*area)[1]);
    EXPECT_LE((*g)[1] + (*g)[3], (*area)[1] + (*area)[3]) << "window " << (*g)[1] << "+" << (*g)[3];
    EXPECT_GT((*g)[3], 650) << "the inbox rows and the QR card take room";
  }
}

TEST(ProgramWorkArea, ASavedPositionLowOnTheScreenIsShownInsideAndKeptOnFile) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  TempDir home;
  const std::string saved = R"({"x": 300, "y": 900})";
  write_file(home.path() / "data" / "winpos.json", saved);
  std::unique_ptr<MeridokaProcess> prog;
  unsigned long win = 0;
  ASSERT_NO_FATAL_FAILURE(start_program(home, "en", &prog, &win));
  ::usleep(1500000);
  auto area = work_area();
  ASSERT_TRUE(area);
  auto g = geometry(win);
  ASSERT_TRUE(g);
  screenshot_root("work_area_saved_low.png");
  EXPECT_EQ((*g)[0], 300);
  EXPECT_LE((*g)[1] + (*g)[3], (*area)[1] + (*area)[3]) << "window " << (*g)[1] << "+" << (*g)[3];
  EXPECT_GE((*g)[1], (*area)[1]);
  // The fit after more rows keeps it inside too.
  fill_inbox(*prog, win);
  g = geometry(win);
  ASSERT_TRUE(g);
  EXPECT_LE((*g)[1] + (*g)[3], (*area)[1] + (*area)[3]) << "window " << (*g)[1] << "+" << (*g)[3];
  EXPECT_EQ(read_file(home.path() / "data" / "winpos.json"), saved);
}

TEST(ProgramWorkArea, ATallSettingsWindowTakesTheWorkAreaAndScrollsToItsCloseButton) {
  DesktopBed bed(true, "1366x768x24");
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  TempDir home;
  std::unique_ptr<MeridokaProcess> prog;
  unsigned long win = 0;
  ASSERT_NO_FATAL_FAILURE(start_program(home, "ja", &prog, &win));
  ::usleep(800000);
  auto area = work_area();
  ASSERT_TRUE(area);
  const int bottom = (*area)[1] + (*area)[3];

  // The menu button at the title bar's left, then the menu's first entry, "設定".
  unsigned long dlg = open_settings(win);
  ASSERT_NE(dlg, 0u) << prog->app_log();
  ::usleep(800000);
  auto f = frame_geometry(dlg);
  ASSERT_TRUE(f);
  screenshot_root("work_area_settings_ja_1366.png");
  EXPECT_GE((*f)[1], (*area)[1]);
  EXPECT_LE((*f)[1] + (*f)[3], bottom) << "frame " << (*f)[1] << "+" << (*f)[3];
  // Its content asks for more than it has: it scrolls, and the wheel brings "閉じる" into view.
  const std::string pick = "set w [lindex [lsearch -all -inline [winfo children .] .settings*] end]; ";
  auto req = tk_send(pick + "winfo exists $w.areascroll");
  EXPECT_EQ(req, "1") << "the content is in a scrolled view";
  auto g = geometry(dlg);
  ASSERT_TRUE(g);
  for (int i = 0; i < 15; ++i) click_at((*g)[0] + (*g)[2] / 2, (*g)[1] + (*g)[3] / 2, 5);
  ::usleep(400000);
  screenshot_root("work_area_settings_ja_1366_scrolled.png");
  // The Close button is the one child of the window's bottom row.
  auto close = tk_send(pick + "proc find {p} {foreach k [winfo children $p] {"
                              "if {[string match *.bottom* [winfo parent $k]]} {return $k}; "
                              "set r [find $k]; if {$r ne {}} {return $r}}; return {}}; "
                              "set b [find $w]; list [winfo rootx $b] [winfo rooty $b] [winfo width $b] [winfo height $b]");
  int bx = 0, by = 0, bw = 0, bh = 0;
  ASSERT_EQ(std::sscanf(close.c_str(), "%d %d %d %d", &bx, &by, &bw, &bh), 4) << close;
  EXPECT_GE(by, (*g)[1]);
  EXPECT_LE(by + bh, std::min((*g)[1] + (*g)[3], bottom)) << close;
  click_at(bx + bw / 2, by + bh / 2);
  EXPECT_TRUE(wait_until([&] { return map_state(dlg) != "IsViewable"; }, 5)) << "閉じる closes the window";
}

// The shown top once the height fit has settled, for a saved position: the saved y, lifted
// only as far as the window's real height needs to end inside the work area (the design height
// is taller than most windows turn out). Without a window manager the work area is the screen.
TEST(ProgramWorkArea, ASavedPositionIsLiftedOnlyAsFarAsTheRealHeightNeeds) {
  struct Placed {
    const char* screen;
    bool window_manager;  // openbox and tint2, or a bare X server
    int saved_y;
  } cases[] = {
      {"1280x800x24", true, 200},
      {"1920x1080x24", true, 900},
      {"1280x800x24", false, 100},
      {"1600x1000x24", true, 60},  // high enough to need no lift at all
  };
  for (const Placed& c : cases) {
    const std::string name = std::string(c.screen) + (c.window_manager ? "_wm_" : "_bare_") + std::to_string(c.saved_y);
    SCOPED_TRACE(name);
    DesktopBed bed(c.window_manager, c.screen);
    if (!bed.ok()) GTEST_SKIP() << bed.why();
    if (!c.window_manager) bed.stop_window_manager();
    TempDir home;
    const std::string saved = R"({"x": 300, "y": )" + std::to_string(c.saved_y) + "}";
    write_file(home.path() / "data" / "winpos.json", saved);
    std::unique_ptr<MeridokaProcess> prog;
    unsigned long win = 0;
    ASSERT_NO_FATAL_FAILURE(start_program(home, "en", &prog, &win));
    // Settled: the same place and size for a second.
    std::vector<int> last;
    int same = 0;
    ASSERT_TRUE(wait_until([&] {
      auto g = geometry(win);
      if (!g) return false;
      same = *g == last ? same + 1 : 0;
      last = *g;
      return same >= 5;
    }, 20));
    ::usleep(200000);
    auto g = geometry(win);
    ASSERT_TRUE(g);
    std::vector<int> area;
    if (c.window_manager) {
      auto a = work_area();
      ASSERT_TRUE(a);
      area = *a;
    } else {
      int w = 0, h = 0;
      ASSERT_EQ(std::sscanf(c.screen, "%dx%d", &w, &h), 2);
      area = {0, 0, w, h};
    }
    screenshot_root("work_area_saved_" + name + ".png");
    const int bottom = area[1] + area[3];
    const int expected = std::max(area[1], std::min(c.saved_y, bottom - (*g)[3]));
    EXPECT_EQ((*g)[1], expected) << "window " << (*g)[1] << "+" << (*g)[3] << ", work area bottom " << bottom;
    EXPECT_EQ((*g)[0], 300);
    EXPECT_EQ(read_file(home.path() / "data" / "winpos.json"), saved) << "the saved place stays as the user left it";
  }
}

// A fresh start at 1366×768 with the panel, no phone, the QR card open, in each language: the
// window ends inside the work area and the bottom bar's two buttons are whole inside it, as is
// the text bar (the QR card folds, then the lists give way, before either is cut).
TEST(ProgramWorkArea, TheBottomBarShowsWholeAt1366x768InEveryLanguage) {
  for (const char* lang : {"zh", "zh-TW", "en", "ko", "ja", "es", "fr", "de", "ru"}) {
    SCOPED_TRACE(lang);
    DesktopBed bed(true, "1366x768x24");
    if (!bed.ok()) GTEST_SKIP() << bed.why();
    TempDir home;
    std::unique_ptr<MeridokaProcess> prog;
    unsigned long win = 0;
    ASSERT_NO_FATAL_FAILURE(start_program(home, lang, &prog, &win));
    std::vector<int> last;
    int same = 0;
    ASSERT_TRUE(wait_until([&] {
      auto g = geometry(win);
      if (!g) return false;
      same = *g == last ? same + 1 : 0;
      last = *g;
      return same >= 5;
    }, 20));
    auto area = work_area();
    ASSERT_TRUE(area);
    auto g = geometry(win);
    ASSERT_TRUE(g);
    screenshot_root(std::string("work_area_bottom_bar_") + lang + "_1366.png");
    const int win_bottom = (*g)[1] + (*g)[3], area_bottom = (*area)[1] + (*area)[3];
    EXPECT_LE(win_bottom, area_bottom);
    // Each child of the bottom bar, and the text bar: top, height shown, height asked.
    auto boxes = tk_send(
        "proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
        "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; set out {}; "
        "foreach k [concat [winfo children [wf . *.btns*]] [list [wf . *.tbar*]]] {if {$k eq {} || ![winfo ismapped $k]} "
        "continue; lappend out \"$k [winfo rooty $k] [winfo height $k] [winfo reqheight $k]\"}; join $out \\n");
    std::istringstream in(boxes);
    int buttons = 0;
    for (std::string line; std::getline(in, line);) {
      char path[200];
      int top = 0, shown = 0, asked = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%199s %d %d %d", path, &top, &shown, &asked), 4) << boxes;
      SCOPED_TRACE(path);
      if (std::string(path).find(".btns") != std::string::npos) ++buttons;
      EXPECT_GE(shown, asked) << "cut to " << shown << " of " << asked;
      EXPECT_LE(top + shown, win_bottom);
      EXPECT_LE(top + shown, area_bottom);
    }
    EXPECT_EQ(buttons, 2) << boxes;
  }
}

}  // namespace
}  // namespace meridoka::testing
