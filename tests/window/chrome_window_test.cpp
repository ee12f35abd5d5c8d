// The window chrome on the test display with a window manager (openbox) running: the main window
// drawn in this process is managed and frameless, listed by wmctrl and below its dialogs; its
// close button turns red under the pointer; the pin switch adds and removes the window manager's
// above state; the menu button's tooltip comes after its delay; a drag to the left edge folds the
// window into the edge tab, whose tip shows on hover and whose click brings the window back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/runtime/runtime.h"
#include "backend/app/load.h"
#include "backend/app/listeners.h"
#include "base/clock.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/chrome.h"
#include "desktop/window/hooks.h"
#include "desktop/window/paint_window.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"
#include "platform/desktop/wm_hints.h"
#include "tests/support/display.h"
#include "tests/support/drawn_window.h"
#include "tests/support/e2e.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/fake_actions.h"
#include "tests/support/test_env.h"
#include "tests/support/test_view.h"

namespace meridoka::window {
namespace {

using namespace toolkit;
using testing::run_pumping;

struct Backend : testing::InProcessBackend {
  Backend() : InProcessBackend({.lang = "en", .code = testing::TEST_CODE, .unset_allow_multi = false}) {}
};
Backend& backend() {
  static Backend b;
  return b;
}

// openbox on this process's own test display, for the life of the process.
struct WindowManager {
  int pid = -1;
  WindowManager() {
    pid = testing::spawn_background({"openbox", "--sm-disable"});
    for (double until = base::now() + 10; base::now() < until && !platform::window_manager_running();) {
      ::usleep(100000);
    }
  }
  ~WindowManager() {
    if (pid > 0) testing::end_process(pid);
  }
};

std::string hex(std::uint64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(id));
  return buf;
}

struct ChromeWindow : ::testing::Test {
  int asked = 0;
  static WindowManager* wm;

  void SetUp() override {
    std::string why;
    if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openbox";
    if (!wm) wm = new WindowManager();  // ended with the process
    ASSERT_TRUE(platform::window_manager_running());
    backend();
    testing::use_fake_actions([this](WindowContext& c, testing::FakeActions& a) {
      a.on_confirm_quit = [this] { ++asked; };
      testing::view_of(c).on_tick = [](bool) {};
    });
    reset_ui(".");
    ASSERT_TRUE(paint_window(testing::test_host(), ".", {}, true));
    call({"wm", "deiconify", "."});
    Tk::pump(1.0);
  }
  void TearDown() override {
    if (Tk::is_open()) edge_tab_destroy_all();
    testing::end_drawn_window();
  }
  static void edge_tab_destroy_all() {
    auto& a = root_attrs();
    if (!a._qw_edge_tab.empty()) destroy(a._qw_edge_tab);
    a._qw_edge_tab.clear();
    a._qw_dock = nullptr;
  }
  WindowContext& c() { return testing::drawn(); }
  static std::uint64_t managed() {
    return platform::managed_window(std::stoull(call({"winfo", "id", "."}), nullptr, 0));
  }
  static std::string tool(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(run_pumping(argv, &out), 0) << argv[0];
    return out;
  }
  static std::pair<long long, long long> centre(const std::string& w) {
    return {winfo_int("rootx", w) + winfo_int("width", w) / 2, winfo_int("rooty", w) + winfo_int("height", w) / 2};
  }
  static void move_to(const std::string& w) {
    auto [x, y] = centre(w);
    ASSERT_EQ(run_pumping({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
  }
  // The colour of one screen pixel as "RRGGBB".
  static std::string pixel(long long x, long long y, const std::string& keep_as) {
    auto path = testing::artifacts_dir() / keep_as;
    EXPECT_TRUE(testing::screenshot_png(DefaultRoot(), path));
    return tool({"convert", path.string(), "-format", "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
  }
  static unsigned long DefaultRoot() {
    std::string out = tool({"xwininfo", "-root"});
    auto at = out.find("Window id: ");
    return std::stoul(out.substr(at + 11), nullptr, 0);
  }
};
WindowManager* ChromeWindow::wm = nullptr;

TEST_F(ChromeWindow, ManagedFramelessListedAndBelowItsDialogs) {
  std::string id = hex(managed());
  EXPECT_NE(tool({"wmctrl", "-l"}).find(id.substr(2)), std::string::npos) << tool({"wmctrl", "-l"});
  std::string info = tool({"xwininfo", "-id", id});
  EXPECT_NE(info.find("Override Redirect State: no"), std::string::npos) << info;
  EXPECT_NE(tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).find("= 0, 0, 0, 0"), std::string::npos);
  // The window stands where it was asked to, frame or no frame.
  EXPECT_EQ(winfo_int("rootx", "."), std::stoll(call({"wm", "geometry", "."}).substr(call({"wm", "geometry", "."}).find('+') + 1)));
  auto bar = testing::artifacts_dir() / "chrome_title_bar.png";
  EXPECT_TRUE(testing::screenshot_png(std::stoull(call({"winfo", "id", c().title_bar.tb}), nullptr, 0), bar));
  // A dialog over the main window stands above it.
  create("toplevel", ".dlg", {});
  call({"wm", "transient", ".dlg", "."});
  call({"wm", "geometry", ".dlg", "200x100+600+300"});
  Tk::pump(0.6);
  std::string stacking = tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
  std::string dlg = hex(platform::managed_window(std::stoull(call({"winfo", "id", ".dlg"}), nullptr, 0)));
  auto main_at = stacking.find(id), dlg_at = stacking.find(dlg);
  ASSERT_NE(main_at, std::string::npos) << stacking;
  ASSERT_NE(dlg_at, std::string::npos) << stacking;
  EXPECT_LT(main_at, dlg_at) << stacking;  // bottom to top
  destroy(".dlg");
}

TEST_F(ChromeWindow, CloseButtonTurnsRedUnderThePointer) {
  move_to(c().title_bar.btn_close);
  Tk::pump(0.3);
  EXPECT_EQ(cget(c().title_bar.btn_close, "bg"), "#E81123");
  auto [x, y] = centre(c().title_bar.btn_close);
  EXPECT_EQ(pixel(x - 12, y - 6, "chrome_close_hover.png"), "E81123");
  move_to(c().title_bar.title_lbl);
  Tk::pump(0.3);
  EXPECT_EQ(cget(c().title_bar.btn_close, "bg"), c().tb_colors.bg);
}

TEST_F(ChromeWindow, PinAddsAndRemovesTheAboveState) {
  std::string id = hex(managed());
  auto states = [&] { return tool({"xprop", "-id", id, "_NET_WM_STATE"}); };
  EXPECT_EQ(states().find("_NET_WM_STATE_ABOVE"), std::string::npos);
  move_to(c().header.pin_btn);
  ASSERT_EQ(run_pumping({"xdotool", "click", "1"}), 0);
  Tk::pump(0.4);
  EXPECT_NE(states().find("_NET_WM_STATE_ABOVE"), std::string::npos) << states();
  ASSERT_EQ(run_pumping({"xdotool", "click", "1"}), 0);
  Tk::pump(0.4);
  EXPECT_EQ(states().find("_NET_WM_STATE_ABOVE"), std::string::npos) << states();
  // The window has its taskbar entry: it never asks to be skipped.
  EXPECT_EQ(states().find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
}

TEST_F(ChromeWindow, ShortTopmostSpellsNeverUnpinAPinnedWindow) {
  auto topmost = [] { return call({"wm", "attributes", ".", "-topmost"}); };
  // Unpinned: each spell ends with the window back at its normal level.
  bring_front(c());
  Tk::pump(0.2);  // the toolkit reads the state back from the window manager
  EXPECT_EQ(topmost(), "1");
  Tk::pump(0.8);
  EXPECT_EQ(topmost(), "0");
  // Pinned: the spells end on top.
  call({"set", c().header.top_var, 1});
  toggle_top(c().header, c().root);
  bring_front(c());
  Tk::pump(0.9);
  EXPECT_EQ(topmost(), "1");
  restore_from_tray(c());
  Tk::pump(1.1);
  EXPECT_EQ(topmost(), "1");
  std::string id = hex(managed());
  EXPECT_NE(tool({"xprop", "-id", id, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"), std::string::npos);
}

TEST_F(ChromeWindow, MenuTooltipAfterItsDelay) {
  move_to(c().title_bar.title_lbl);
  Tk::pump(0.2);
  move_to(c().title_bar.menu_btn);
  Tk::pump(0.2);
  EXPECT_TRUE(c().title_bar._tip.w.empty());  // not yet
  Tk::pump(0.5);
  ASSERT_FALSE(c().title_bar._tip.w.empty());
  EXPECT_EQ(winfo_int("rootx", c().title_bar._tip.w), winfo_int("rootx", c().title_bar.menu_btn));
  EXPECT_EQ(winfo_int("rooty", c().title_bar._tip.w),
            winfo_int("rooty", c().title_bar.menu_btn) + winfo_int("height", c().title_bar.menu_btn) + px(4));
  move_to(c().title_bar.title_lbl);
  Tk::pump(0.2);
  EXPECT_TRUE(c().title_bar._tip.w.empty());
}

TEST_F(ChromeWindow, DragToTheLeftEdgeDocksAsTheTabAndAClickBringsItBack) {
  auto [x, y] = centre(c().title_bar.title_lbl);
  long long left = winfo_int("rootx", ".");
  long long dx = 10 - left;  // the window's left side 10 pixels from the desktop's edge
  ASSERT_EQ(run_pumping({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep",
                         "0.1", "mousemove", std::to_string(x + dx / 2), std::to_string(y), "sleep", "0.1",
                         "mousemove", std::to_string(x + dx), std::to_string(y), "sleep", "0.1", "mouseup", "1"}),
            0);
  Tk::pump(0.5);
  EXPECT_EQ(call({"wm", "state", "."}), "withdrawn");
  const std::string tab = root_attrs()._qw_edge_tab;
  ASSERT_FALSE(tab.empty());
  const Json dock = root_attrs()._qw_dock;
  ASSERT_TRUE(dock.is_object());
  EXPECT_EQ(dock["side"], "left");
  EXPECT_EQ(dock["x"], 10);
  std::string info = tool({"xwininfo", "-id", call({"winfo", "id", tab})});
  EXPECT_NE(info.find("Absolute upper-left X:  0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: " + std::to_string(px(14)) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: " + std::to_string(px(38)) + "\n"), std::string::npos) << info;
  Json pos = Json::parse(testing::read_file(backend().home.path() / "data" / "winpos.json"));
  EXPECT_EQ(pos["x"], 10);
  EXPECT_TRUE(testing::screenshot_png(DefaultRoot(), testing::artifacts_dir() / "chrome_edge_tab.png"));

  // The tip: not within 350 ms of entering, then right of the tab.
  move_to(tab);
  Tk::pump(0.15);
  EXPECT_TRUE(root_attrs()._qw_edge_tip.empty());
  Tk::pump(0.5);
  const std::string tip = root_attrs()._qw_edge_tip;
  ASSERT_FALSE(tip.empty());
  EXPECT_EQ(winfo_int("rootx", tip), px(14) + px(7));
  EXPECT_EQ(cget(tip + ".l", "text"), i18n::t("MERIDOKA"));
  EXPECT_TRUE(testing::screenshot_png(DefaultRoot(), testing::artifacts_dir() / "chrome_edge_tip.png"));

  ASSERT_EQ(run_pumping({"xdotool", "click", "1"}), 0);
  Tk::pump(0.5);
  EXPECT_TRUE(root_attrs()._qw_edge_tab.empty());
  EXPECT_TRUE(root_attrs()._qw_edge_tip.empty());
  EXPECT_TRUE(root_attrs()._qw_dock.is_null());
  EXPECT_EQ(call({"wm", "state", "."}), "normal");
  EXPECT_EQ(winfo_int("rootx", "."), 10);
  // Undocked, it stays open at the edge: a click on the title does not fold it again, nor
  // rewrite the saved place.
  std::filesystem::remove(backend().home.path() / "data" / "winpos.json");
  move_to(c().title_bar.title_lbl);
  ASSERT_EQ(run_pumping({"xdotool", "click", "1"}), 0);
  Tk::pump(0.3);
  EXPECT_EQ(call({"wm", "state", "."}), "normal");
  EXPECT_FALSE(std::filesystem::exists(backend().home.path() / "data" / "winpos.json"));
}

TEST_F(ChromeWindow, AFitWhileHiddenWaitsUntilTheWindowIsShown) {
  call({"wm", "withdraw", "."});
  Tk::pump(0.3);
  long long before = winfo_int("height", ".");
  call({"pack", "propagate", c().body, 1});
  // Something tall appears in the window while it is hidden.
  create("frame", ".tall", {{"height", 200}, {"width", 10}});
  call({"pack", ".tall", "-in", c().body, "-side", "top"});
  window_fit(c(), 0);
  ASSERT_TRUE(c().fit_pending.has_value());
  EXPECT_EQ(winfo_int("height", "."), before);
  call({"wm", "deiconify", "."});
  Tk::pump(0.6);
  EXPECT_FALSE(c().fit_pending.has_value());
  EXPECT_GT(winfo_int("height", "."), before + 150);
  destroy(".tall");
}

TEST_F(ChromeWindow, HidingWhileDockedDropsTheTabAndTheTrayOpenPutsTheWindowBack) {
  call({"wm", "geometry", ".", "+-4+120"});
  Tk::pump(0.3);
  _dock_to_edge(c(), "left");
  Tk::pump(0.2);
  ASSERT_FALSE(root_attrs()._qw_edge_tab.empty());
  hide_to_tray(c());
  EXPECT_TRUE(root_attrs()._qw_edge_tab.empty());
  EXPECT_TRUE(root_attrs()._qw_dock.is_object());  // the place before docking is kept
  c().tray_q.put("open");
  Tk::pump(0.5);
  EXPECT_EQ(call({"wm", "state", "."}), "normal");
  EXPECT_EQ(winfo_int("rootx", "."), -4);
  EXPECT_EQ(winfo_int("rooty", "."), 120);
}

}  // namespace
}  // namespace meridoka::window
