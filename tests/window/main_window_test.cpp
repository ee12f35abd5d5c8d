// The main window drawn in this test process on the running backend, driven like a user drives
// it: real clicks and keys from xdotool, the clipboard read by xclip, the shared list read over
// HTTP from the PC's own address. The quit confirmation is a slot here (the dialogs fill it in
// the program), so the test counts its calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/phones/pairing.h"
#include "backend/store/prefs.h"
#include "backend/runtime/runtime.h"
#include "backend/http/listener.h"
#include "backend/app/load.h"
#include "backend/app/listeners.h"
#include "backend/runtime/runtime.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/hooks.h"
#include "desktop/window/paint_window.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"
#include "tests/support/display.h"
#include "tests/support/drawn_window.h"
#include "tests/support/e2e.h"
#include "tests/support/fake_actions.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_env.h"
#include "tests/support/test_view.h"

namespace meridoka::window {
namespace {

using namespace toolkit;
using testing::run_pumping;

// The backend of this process: loaded once, listening on free loopback ports.
struct Backend : testing::InProcessBackend {
  Backend() : InProcessBackend({.lang = "en", .code = testing::TEST_CODE}) {}
};
Backend& backend() {
  static Backend b;
  return b;
}

struct MainWindow : ::testing::Test {
  int asked = 0;          // calls of the quit confirmation
  std::vector<WindowContext*> ticked;  // the drawing of every refresh pass, in order
  testing::PrepareDrawing also;        // a test's own preparation of the next drawings

  void SetUp() override {
    std::string why;
    if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    backend();
    testing::use_fake_actions([this](WindowContext& c, testing::FakeActions& a) {
      a.on_confirm_quit = [this] { ++asked; };
      // A refresh loop of its own: each pass notes its drawing and comes again 50 ms later.
      testing::view_of(c).on_tick = [this, &c](bool) {
        ticked.push_back(&c);
        c.after(50, [&c] { c.view().tick(c, true); });
      };
      if (also) also(c, a);
    });
    draw(true);
  }
  void TearDown() override { testing::end_drawn_window(); }

  void draw(bool first) {
    if (first) reset_ui(".");
    ASSERT_TRUE(paint_window(testing::test_host(), ".", {}, first));
    call({"wm", "deiconify", "."});
    Tk::pump(0.4);
  }
  WindowContext& c() { return testing::drawn(); }

  static std::pair<long long, long long> centre(const std::string& w) {
    return {winfo_int("rootx", w) + winfo_int("width", w) / 2, winfo_int("rooty", w) + winfo_int("height", w) / 2};
  }
  static void click(const std::string& w, const std::vector<std::string>& how = {"click", "1"}) {
    auto [x, y] = centre(w);
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    argv.insert(argv.end(), how.begin(), how.end());
    ASSERT_EQ(run_pumping(argv), 0);
    Tk::pump(0.2);
  }
  static void keys(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run_pumping(argv), 0);
    Tk::pump(0.2);
  }
  std::string box() { return call({c().text_bar.text_entry, "get", "1.0", "end-1c"}); }
  void focus_box() {
    call({"focus", "-force", c().text_bar.text_entry});
    Tk::pump(0.2);
  }
};

TEST_F(MainWindow, CloseButtonQuitButtonAndWindowManagerCloseAllAsk) {
  click(c().title_bar.btn_close);
  EXPECT_EQ(asked, 1);
  click(c().bottom_bar.quit_btn->path());
  EXPECT_EQ(asked, 2);
  // The window manager's close request.
  std::string handler = call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
  ASSERT_FALSE(handler.empty());
  eval({Obj::text(handler)});
  EXPECT_EQ(asked, 3);
}

TEST_F(MainWindow, ReturnSendsOneTextAndShiftReturnBreaksTheLine) {
  focus_box();
  EXPECT_EQ(box(), "");  // the placeholder went when the box took the focus
  keys({"type", "--delay", "30", "abc"});
  keys({"key", "shift+Return"});
  keys({"type", "--delay", "30", "def"});
  EXPECT_EQ(box(), "abc\ndef");
  keys({"key", "Return"});
  EXPECT_EQ(box(), "");
  // Undo cannot bring the sent text back into the box.
  keys({"key", "ctrl+z"});
  EXPECT_EQ(box(), "");

  auto r = testing::http_once(backend().port, "GET", "/api/list", {}, {}, testing::PC_IP);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json list = Json::parse(r->body);
  int texts = 0;
  for (const auto& it : list["items"]) {
    if (it.value("kind", "") == "text") {
      ++texts;
      EXPECT_EQ(it.value("text", ""), "abc\ndef");
    }
  }
  EXPECT_EQ(texts, 1) << r->body;
}

TEST_F(MainWindow, PlaceholderNeverBecomesTextAndUndoCannotBringItBack) {
  EXPECT_EQ(box(), c().text_bar.PH_TEXT);
  EXPECT_EQ(cget(c().text_bar.text_entry, "fg"), "#9AA8B6");
  EXPECT_TRUE(c().text_bar.ph);
  focus_box();
  EXPECT_EQ(box(), "");
  EXPECT_EQ(cget(c().text_bar.text_entry, "fg"), std::string(INK));
  keys({"key", "ctrl+z"});
  EXPECT_EQ(box(), "");  // the removed placeholder is no undo step
  keys({"type", "hi"});
  keys({"key", "ctrl+z"});
  EXPECT_EQ(box(), "");
  // Leaving the empty box brings the placeholder back; coming back removes it, and undo
  // after that finds nothing.
  call({"focus", "-force", c().send_area.drop});
  Tk::pump(0.2);
  EXPECT_EQ(box(), c().text_bar.PH_TEXT);
  focus_box();
  keys({"key", "ctrl+z", "ctrl+z"});
  EXPECT_EQ(box(), "");
  // A send button press on the empty box sends nothing: the placeholder is no text.
  call({"focus", "-force", c().send_area.drop});
  Tk::pump(0.2);
  send_text(c());
  EXPECT_EQ(box(), c().text_bar.PH_TEXT);
}

TEST_F(MainWindow, TextBarStaysHiddenWithTheTextModuleOff) {
  EXPECT_EQ(call({"winfo", "manager", c().text_bar.tbar}), "pack");
  store::prefs_set({{"mod_text", false}});
  draw(false);
  EXPECT_EQ(call({"winfo", "manager", c().text_bar.tbar}), "");
  EXPECT_TRUE(c().text_bar.tbar_hidden);
  // The height fitting's pinning and unpinning leave it hidden.
  _tbar_pin_bottom(c());
  _tbar_unpin(c());
  window_fit(c(), 3);
  EXPECT_EQ(call({"winfo", "manager", c().text_bar.tbar}), "");
  EXPECT_EQ(call({"winfo", "ismapped", c().text_bar.tbar}), "0");
  // The rest of the send area is there.
  EXPECT_EQ(call({"winfo", "manager", c().send_area.drop}), "pack");
  store::prefs_set({{"mod_text", true}});
}

TEST_F(MainWindow, ElevatedProcessShowsTheDropWarning) {
  if (!std::getenv("SUDO_UID") && !std::getenv("PKEXEC_UID")) {
    EXPECT_EQ(cget(c().send_area.drop_title, "text"), i18n::t("把文件拖到这里，或点击选择文件"));
  }
  testing::ScopedEnv env;
  env.set("TALVERNIX_FAKE_ELEVATED", "1");
  draw(false);
  EXPECT_EQ(cget(c().send_area.drop_title, "text"), i18n::t("⚠ 管理员权限无法接收拖入文件，请退出后用普通方式打开"));
  EXPECT_EQ(cget(c().send_area.drop_title, "fg"), std::string(WARN));
}

TEST_F(MainWindow, DoubleClickOnTheCodeCopiesTheLink) {
  ASSERT_FALSE(c().qr_card.qr_label.empty());
  click(c().qr_card.qr_label, {"click", "1"});
  std::string out;
  click(c().qr_card.qr_label, {"click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_EQ(run_pumping({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, phones::grab_url());
  EXPECT_EQ(cget(c().status.stat_lbl, "text"), i18n::t("已复制手机地址：") + phones::grab_url());
  EXPECT_EQ(cget(c().status.stat_lbl, "fg"), std::string(TEAL));
}

TEST_F(MainWindow, RedrawLeavesOneDrawingWithItsOwnLoop) {
  draw(false);
  draw(false);
  // One body under the root, and only the last drawing's refresh loop still runs.
  int bodies = 0;
  for (const auto& w : to_strings(eval({"winfo", "children", "."}))) {
    if (w.rfind(".body", 0) == 0) ++bodies;
  }
  EXPECT_EQ(bodies, 1);
  ticked.clear();
  Tk::pump(0.5);
  ASSERT_FALSE(ticked.empty());
  for (WindowContext* t : ticked) EXPECT_EQ(t, &testing::drawn());
  // The window title follows the drawing's language.
  EXPECT_EQ(call({"wm", "title", "."}), i18n::t("MERIDOKA") + " · " + runtime::run().PC_NAME);
}

// A control's command and a timer of the drawing that redraw the window and then wait in a
// nested loop (as a modal question waits) still have their own drawing when the loop returns,
// though its retirement's pass came inside the loop; it goes once they have returned.
TEST_F(MainWindow, ACallbackThatRedrawsAndThenWaitsKeepsItsDrawingUntilItReturns) {
  for (bool by_timer : {false, true}) {
    SCOPED_TRACE(by_timer ? "a timer of the drawing" : "a control's command");
    WindowContext* old = &c();
    std::string old_root;
    bool done = false;
    auto redraw_and_wait = [&](WindowContext& self) {
      ASSERT_TRUE(paint_window(testing::test_host(), ".", {}, false));
      Tk::pump(0.2);
      old_root = self.root;
      done = true;
    };
    if (by_timer) {
      old->after(0, [&redraw_and_wait, old] { redraw_and_wait(*old); });
      for (int i = 0; i < 100 && !done; ++i) Tk::pump(0.02);
    } else {
      testing::fake_of(*old).on_pick_lang = [&redraw_and_wait, old](const std::string&) { redraw_and_wait(*old); };
      command(*old, Control::menu_language, "en")();
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(old_root, ".");
    // Once the callback has returned the old drawing goes, on the next pass at the latest.
    Tk::pump(0.1);
    ASSERT_EQ(testing::fake_drawings().size(), 1u);
    EXPECT_NE(testing::fake_drawings().back(), old);
    EXPECT_EQ(&c(), testing::fake_drawings().back());
  }
}

TEST_F(MainWindow, RedrawThatFailsTwiceLeavesAWindowWithTheErrorAndAQuit) {
  int tries = 0;
  also = [&tries](WindowContext&, testing::FakeActions& a) {
    a.on_drawing_built = [&tries] {
      ++tries;
      throw TclError("no title bar today");
    };
  };
  EXPECT_FALSE(paint_window_guarded(testing::test_host(), ".", {}, false));
  EXPECT_EQ(tries, 2);  // tried once more before giving up
  Tk::update();
  std::string text, quit;
  for (const auto& f : to_strings(eval({"winfo", "children", "."}))) {
    if (f.rfind(".fail", 0) != 0) continue;
    for (const auto& w : to_strings(eval({"winfo", "children", f}))) {
      if (w.rfind(f + ".msg", 0) == 0) text = cget(w, "text");
      if (w.rfind(f + ".quit", 0) == 0) quit = w;
    }
  }
  EXPECT_NE(text.find("no title bar today"), std::string::npos) << text;
  EXPECT_FALSE(quit.empty());
  EXPECT_EQ(call({"wm", "overrideredirect", "."}), "0");  // a frame the window manager can close
  EXPECT_NE(testing::read_file(backend().home.path() / "data" / "app.log").find("重画界面失败：no title bar today"),
            std::string::npos);
}

TEST_F(MainWindow, MenuButtonOpensTheMainMenuWhoseEntriesReachTheirSlots) {
  std::vector<std::string> calls;
  also = [&calls](WindowContext&, testing::FakeActions& a) {
    a.on_settings_dialog = [&calls] { calls.push_back("settings"); };
    a.on_pick_lang = [&calls](const std::string& code) { calls.push_back("lang " + code); };
  };
  draw(false);
  // Resting on the menu button shows its tip below it after 0.4 s.
  auto [mx, my] = centre(c().title_bar.menu_btn);
  ASSERT_EQ(run_pumping({"xdotool", "mousemove", std::to_string(mx), std::to_string(my)}), 0);
  Tk::pump(0.7);
  ASSERT_FALSE(c().title_bar._tip.w.empty());
  EXPECT_EQ(cget(c().title_bar._tip.w + ".l", "text"), i18n::t("点击打开菜单"));
  EXPECT_EQ(winfo_int("rooty", c().title_bar._tip.w),
            winfo_int("rooty", c().title_bar.menu_btn) + winfo_int("height", c().title_bar.menu_btn) + px(4));
  click(c().title_bar.menu_btn);
  EXPECT_TRUE(c().title_bar._tip.w.empty());
  std::string menu;
  for (const auto& w : to_strings(eval({"winfo", "children", c().title_bar.tb}))) {
    if (w.rfind(c().title_bar.tb + ".menu", 0) == 0 && call({"winfo", "class", w}) == "Menu") menu = w;
  }
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(call({"winfo", "ismapped", menu}), "1");
  EXPECT_EQ(call({menu, "entrycget", 0, "-label"}), i18n::t("设置"));
  EXPECT_EQ(call({menu, "entrycget", 4, "-label"}), i18n::t("语言"));
  // The current language is ticked in the language list.
  std::string langs = menu + ".langs";
  EXPECT_EQ(call({langs, "entrycget", 2, "-label"}), "✓ English");
  call({menu, "unpost"});
  call({"grab", "release", menu});
  call({menu, "invoke", 0});
  call({langs, "invoke", 4});
  EXPECT_EQ(calls, (std::vector<std::string>{"settings", "lang ja"}));
}

TEST_F(MainWindow, TheTitleDragsTheWindowAndTheButtonsDoNot) {
  auto drag = [](const std::string& w, int dx, int dy) {
    auto [x, y] = centre(w);
    ASSERT_EQ(run_pumping({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1",
                           "sleep", "0.15", "mousemove", std::to_string(x + dx / 2), std::to_string(y + dy / 2),
                           "sleep", "0.15", "mousemove", std::to_string(x + dx), std::to_string(y + dy), "sleep",
                           "0.15", "mouseup", "1"}),
              0);
    Tk::pump(0.3);
  };
  long long x0 = winfo_int("rootx", "."), y0 = winfo_int("rooty", ".");
  drag(c().title_bar.btn_close, 60, 40);  // a press on a button is its click (here: the question), no drag
  EXPECT_EQ(winfo_int("rootx", "."), x0);
  EXPECT_EQ(asked, 1);
  drag(c().title_bar.title_lbl, 60, 40);
  EXPECT_EQ(winfo_int("rootx", "."), x0 + 60);
  EXPECT_EQ(winfo_int("rooty", "."), y0 + 40);
  // The place is kept for the next start.
  Json pos = Json::parse(testing::read_file(backend().home.path() / "data" / "winpos.json"));
  EXPECT_EQ(pos["x"], x0 + 60);
  EXPECT_EQ(pos["y"], y0 + 40);
}

// A tray icon that is there and shows nothing: a window without one is iconified instead of
// withdrawn, since nothing could bring it back.
struct QuietTray : TrayIcon {
  bool start() override { return true; }
  void stop() override {}
  void balloon(const std::string&, const std::string&) override {}
};

TEST_F(MainWindow, MinimiseHidesToTheTrayAndTheTrayQueueBringsItBack) {
  also = [](WindowContext&, testing::FakeActions& a) {
    a.on_make_tray = [] { return std::make_shared<QuietTray>(); };
  };
  draw(false);
  click(c().title_bar.btn_min);
  EXPECT_EQ(call({"wm", "state", "."}), "withdrawn");
  // What the icon's thread puts into the queue, the pump serves within its 120 ms.
  std::thread([q = &c().tray_q] { q->put("open"); }).join();
  Tk::pump(0.3);
  EXPECT_EQ(call({"wm", "state", "."}), "normal");
  c().tray_q.put("quit");
  c().tray_q.put("open");
  Tk::pump(0.3);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(c().tray_q.empty());  // the pump went on with the next pass
}

TEST_F(MainWindow, DropHighlightHoldsWhileEitherReasonHolds) {
  c().send_area.drop_hot.drag = true;
  on_drop_leave(c());
  EXPECT_TRUE(c().send_area.drop_hot.v());
  c().send_area.drop_hot.drag = false;
  on_drop_enter(c());
  c().send_area.drop_hot.drag = true;
  c().send_area.drop_hot.pointer = false;
  draw_drop(c());
  auto bg = to_strings(eval({c().send_area.drop, "find", "withtag", "bg"}));
  ASSERT_EQ(bg.size(), 1u);
  EXPECT_EQ(call({c().send_area.drop, "itemcget", bg[0], "-outline"}), std::string(TEAL));
}

}  // namespace
}  // namespace meridoka::window
