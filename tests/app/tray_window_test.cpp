// The real program on a private desktop: its tray icon docked in tint2, the menu by a right
// click, "open" bringing a hidden window back, the notice on the session bus when it goes to
// the tray, docking again after tint2 restarts, a second copy raising the first, a window that
// stays reachable without a tray host, and the crash dump of a fatal signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kMainWindow = {"--classname", "^meridoka$"};
const std::vector<std::string> kTrayIcon = {"--onlyvisible", "--classname", "^qw_tray[0-9]+$"};
const std::vector<std::string> kTrayMenu = {"--onlyvisible", "--classname", "^qw_tray_menu[0-9]+$"};

MeridokaProcess::Options window_opts(std::vector<std::string> args) {
  MeridokaProcess::Options o;
  o.args = std::move(args);
  return o;
}

void click(int x, int y, int button) {
  run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

// Waits for a --min copy's tray icon and its main window, then past the start-up hide (the
// start-up drawing goes to the tray shortly after it is drawn).
void wait_docked(const MeridokaProcess& prog, unsigned long* icon, unsigned long* win) {
  *icon = wait_window(kTrayIcon);
  ASSERT_NE(*icon, 0u) << prog.app_log();
  *win = wait_window(kMainWindow);
  ASSERT_NE(*win, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// A right click on the middle of the tray icon at g; the menu it posts, or 0.
unsigned long open_tray_menu(const std::vector<int>& g) {
  click(g[0] + g[2] / 2, g[1] + g[3] / 2, 3);
  return wait_window(kTrayMenu, 5);
}

// Esc on the open menu; whether the menu is gone after it.
bool escape_tray_menu() {
  run_tool({"xdotool", "key", "Escape"});
  return wait_until([&] { return find_windows(kTrayMenu).empty(); }, 5);
}

// Another copy started without --min on the same data root and ports as first.
MeridokaProcess::Options second_copy_of(const MeridokaProcess& first) {
  MeridokaProcess::Options o = window_opts({});
  o.home = first.home();
  o.port = first.port();
  o.lock_port = first.lock_port();
  o.wait_ready = false;
  return o;
}

TEST(TrayWindow, IconDocksMenuOpensTheHiddenWindowAndDocksAgainAfterTheHostRestarts) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  MeridokaProcess prog(window_opts({"--min"}));
  ASSERT_TRUE(prog.wait_ready());

  // --min with a tray: the icon docks and the window stays hidden.
  unsigned long icon = 0, win = 0;
  ASSERT_NO_FATAL_FAILURE(wait_docked(prog, &icon, &win));
  auto g = geometry(icon);
  ASSERT_TRUE(g);
  EXPECT_GT((*g)[1], 900) << "the icon sits in the panel at the bottom";
  EXPECT_NE(map_state(win), "IsViewable");
  screenshot_root("tray_icon_docked.png");

  // A right click posts the menu at the pointer; its first entry opens the window.
  unsigned long menu = open_tray_menu(*g);
  ASSERT_NE(menu, 0u);
  screenshot_root("tray_menu.png");
  auto mg = geometry(menu);
  ASSERT_TRUE(mg);
  click((*mg)[0] + 40, (*mg)[1] + 8, 1);
  EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5)) << map_state(win);
  EXPECT_TRUE(find_windows(kTrayMenu).empty());

  // Esc on an open menu runs nothing: the window stays as it is.
  ASSERT_NE(open_tray_menu(*g), 0u);
  EXPECT_TRUE(escape_tray_menu());
  EXPECT_TRUE(prog.running());
  EXPECT_EQ(map_state(win), "IsViewable");

  // The tray host restarts: the icon docks into the new one.
  bed.stop_tray_host();
  EXPECT_TRUE(wait_until([&] { return find_windows(kTrayIcon).empty(); }, 5));
  ASSERT_TRUE(bed.start_tray_host());
  EXPECT_NE(wait_window(kTrayIcon, 10), 0u) << "the icon did not dock again";
  screenshot_root("tray_icon_docked_again.png");

  // "quit" in the menu asks first; yes ends the program.
  auto g2 = geometry(wait_window(kTrayIcon));
  ASSERT_TRUE(g2);
  menu = open_tray_menu(*g2);
  ASSERT_NE(menu, 0u);
  mg = geometry(menu);
  click((*mg)[0] + 40, (*mg)[1] + (*mg)[3] - 8, 1);
  // The quit confirmation: the focus rests on Cancel, Quit is the button before it.
  unsigned long ask = wait_window({"--onlyvisible", "--class", "^Toplevel$"}, 5);
  ASSERT_NE(ask, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  screenshot_root("tray_quit_question.png");
  run_tool({"xdotool", "windowactivate", "--sync", std::to_string(ask)});
  run_tool({"xdotool", "key", "shift+Tab"});
  run_tool({"xdotool", "key", "space"});
  EXPECT_EQ(prog.wait_exit(10), 0);
}

TEST(TrayWindow, EscapeClosesTheMenuWhileTheWindowIsHidden) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  MeridokaProcess prog(window_opts({"--min"}));
  ASSERT_TRUE(prog.wait_ready());
  unsigned long icon = 0, win = 0;
  ASSERT_NO_FATAL_FAILURE(wait_docked(prog, &icon, &win));
  ASSERT_NE(map_state(win), "IsViewable");
  auto g = geometry(icon);
  ASSERT_TRUE(g);
  // Twice: Esc closes the menu each time, runs nothing, and the window stays hidden.
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(open_tray_menu(*g), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (round == 0) screenshot_root("tray_menu_hidden_window.png");
    EXPECT_TRUE(escape_tray_menu()) << "Esc left the menu open";
    EXPECT_NE(map_state(win), "IsViewable");
  }
  EXPECT_TRUE(prog.running());
}

TEST(TrayWindow, MinimisingGoesToTheTrayWithOneNoticeOnTheBus) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  TempDir tmp;
  int monitor = bed.spawn({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"}, tmp / "bus.txt");
  MeridokaProcess prog(window_opts({}));
  ASSERT_TRUE(prog.wait_ready());
  unsigned long win = wait_window(kMainWindow);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5));
  ASSERT_NE(wait_window(kTrayIcon), 0u);
  // Once the window manager has taken the window, the program asks it for no frame and maps the
  // window afresh; a minimise sent while that is under way is undone by the new map. The user's
  // minimise comes after it: the frame is gone and the window stays shown a moment.
  int shown = 0;
  ASSERT_TRUE(wait_until([&] {
    const bool frameless =
        run_tool({"xprop", "-id", std::to_string(win), "_MOTIF_WM_HINTS"}, "", false).out.find("0x2, 0x0") != std::string::npos;
    shown = frameless && map_state(win) == "IsViewable" && wm_state(win) == "Normal" ? shown + 1 : 0;
    return shown >= 5;
  }, 10));

  for (int round = 0; round < 2; ++round) {
    run_tool({"xdotool", "windowminimize", std::to_string(win)});
    EXPECT_TRUE(wait_until([&] { return map_state(win) != "IsViewable"; }, 5));
    EXPECT_TRUE(wait_until([&] { return wm_state(win) == "Withdrawn" || wm_state(win).empty(); }, 5)) << wm_state(win) << " in round " << round;
    // A second copy's request brings it back (and raises it).
    ASSERT_TRUE(http_once(prog.lock_port(), "POST", "/show", {{"Content-Type", "application/json"}}, "{}", PC_IP));
    EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  DesktopBed::end(monitor);
  std::string bus = read_file(tmp / "bus.txt");
  std::size_t first = bus.find("member=Notify");
  ASSERT_NE(first, std::string::npos) << bus;
  EXPECT_EQ(bus.find("member=Notify", first + 1), std::string::npos) << "one notice per window";
  EXPECT_NE(bus.find("string \"MERIDOKA\"", first), std::string::npos);
}

// The window manager unmaps the windows of a desktop the user leaves and marks them iconic; the
// main window is not minimised by that: back on its desktop it is shown where it was, listed in
// the taskbar, and no notice goes out.
TEST(TrayWindow, SwitchingDesktopsAndBackKeepsTheWindowOutOfTheTray) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  if (run_tool({"sh", "-c", "command -v wmctrl"}).status != 0) GTEST_SKIP() << "wmctrl is not installed";
  run_tool({"wmctrl", "-n", "2"});
  TempDir tmp;
  int monitor = bed.spawn({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"}, tmp / "bus.txt");
  MeridokaProcess prog(window_opts({}));
  ASSERT_TRUE(prog.wait_ready());
  unsigned long win = wait_window(kMainWindow);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5));
  ASSERT_NE(wait_window(kTrayIcon), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the start-up's settling
  auto before = geometry(win);
  ASSERT_TRUE(before);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(run_tool({"wmctrl", "-s", "1"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return map_state(win) != "IsViewable"; }, 5)) << "the other desktop is shown";
    // The user stays on the other desktop a moment before coming back.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (round == 0) screenshot_root("desktop_switch_away.png");
    ASSERT_EQ(run_tool({"wmctrl", "-s", "0"}).status, 0);
    EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5)) << wm_state(win);
    if (round == 0) screenshot_root("desktop_switch_back.png");
    auto g = geometry(win);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)[0], (*before)[0]);
    EXPECT_EQ((*g)[1], (*before)[1]);
    auto listed = run_tool({"xprop", "-root", "_NET_CLIENT_LIST"}, "", false).out;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", win);
    EXPECT_NE(listed.find(id), std::string::npos) << "in the taskbar's list: " << listed;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  DesktopBed::end(monitor);
  std::string bus = read_file(tmp / "bus.txt");
  EXPECT_EQ(bus.find("member=Notify"), std::string::npos) << "no \"still running\" notice: " << bus;

  // Minimising it on its own desktop still goes to the tray.
  run_tool({"xdotool", "windowminimize", std::to_string(win)});
  EXPECT_TRUE(wait_until([&] { return wm_state(win) == "Withdrawn" || wm_state(win).empty(); }, 5)) << wm_state(win) << " in round " << round;
}

TEST(TrayWindow, ASecondCopyRaisesTheFirstAndEndsQuietly) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  MeridokaProcess first(window_opts({"--min"}));
  ASSERT_TRUE(first.wait_ready());
  unsigned long icon = 0, win = 0;
  ASSERT_NO_FATAL_FAILURE(wait_docked(first, &icon, &win));
  EXPECT_NE(map_state(win), "IsViewable");

  MeridokaProcess second(second_copy_of(first));
  EXPECT_EQ(second.wait_exit(10), 0);
  // The first copy raises its window on its next pass; a loaded machine may take a while.
  EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 15));
  EXPECT_NE(first.app_log().find("] 已在运行且窗口已唤起\r\n"), std::string::npos) << first.app_log();
  EXPECT_EQ(find_windows({"--onlyvisible", "--classname", "^meridoka$"}).size(), 1u) << "no second window, no box";
  screenshot_root("second_copy_raised_first.png");
}

// A show request that reaches a --min copy before it has hidden its window (another copy started
// at once, or a loaded machine): the window is shown and stays shown.
TEST(TrayWindow, AShowRequestBeforeTheStartUpHideKeepsTheWindowShown) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  MeridokaProcess first(window_opts({"--min"}));
  ASSERT_TRUE(first.wait_ready());
  MeridokaProcess second(second_copy_of(first));
  EXPECT_EQ(second.wait_exit(10), 0);
  unsigned long win = wait_window(kMainWindow);
  ASSERT_NE(win, 0u);
  EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 15));
  // Well past the start-up's hide.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(map_state(win), "IsViewable");
}

TEST(TrayWindow, WithoutATrayHostTheWindowStaysReachable) {
  DesktopBed bed(false);
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  MeridokaProcess prog(window_opts({"--min"}));
  ASSERT_TRUE(prog.wait_ready());
  unsigned long win = wait_window(kMainWindow);
  ASSERT_NE(win, 0u);
  // --min does not hide a window that has no tray icon to come back from.
  EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5));
  EXPECT_TRUE(find_windows(kTrayIcon).empty());
  run_tool({"xdotool", "windowminimize", std::to_string(win)});
  EXPECT_TRUE(wait_until([&] { return wm_state(win) == "Iconic"; }, 5)) << wm_state(win);
  EXPECT_NE(prog.app_log().find("托盘不可用"), std::string::npos);
}

TEST(TrayWindow, AFatalSignalWritesACrashDump) {
  DesktopBed bed(false);
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  MeridokaProcess prog(window_opts({}));
  ASSERT_TRUE(prog.wait_ready());
  ASSERT_NE(wait_window(kMainWindow), 0u);
  ASSERT_EQ(::kill(prog.pid(), SIGSEGV), 0);
  prog.wait_exit(10);
  EXPECT_FALSE(prog.running());
  std::string dump = read_file(prog.data() / "crash.log");
  EXPECT_NE(dump.find("Fatal SIGSEGV (11) pid=" + std::to_string(prog.pid())), std::string::npos) << dump;
  EXPECT_NE(dump.find("  #0 0x"), std::string::npos) << dump;
}

}  // namespace
}  // namespace meridoka::testing
