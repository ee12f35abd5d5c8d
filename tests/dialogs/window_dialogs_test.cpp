// The dialogs on the real main window, drawn in this test process on the running backend and
// driven with xdotool: the language switch redraws the window in English in place and writes
// lang.json; a click in the settings window changes prefs.json and, once it closes, the main
// window; a failed save (a folder in the way) is reported. Screenshots go to build/artifacts/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/prefs.h"
#include "backend/app/load.h"
#include "backend/app/listeners.h"
#include "backend/http/listener.h"
#include "backend/runtime/runtime.h"
#include "base/json_file.h"
#include "desktop/app/desktop_actions.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "desktop/window/paint_window.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "tests/support/display.h"
#include "tests/support/drawn_window.h"
#include "tests/support/e2e.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_env.h"
#include "tests/support/test_view.h"
#include "tests/support/window_fixture.h"

namespace meridoka::dialogs {
namespace {

using namespace toolkit;
namespace fs = std::filesystem;
// The drawing in force, as the dialogs reach it.
window::WindowContext* in_force() { return window::drawing_in_force(); }

struct Backend : testing::InProcessBackend {
  Backend() : InProcessBackend({.lang = "zh"}) {}
};
Backend& backend() {
  static Backend b;
  return b;
}

struct OnMainWindow : ::testing::Test {
  void SetUp() override {
    std::string why;
    if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    backend();
    window::WindowHost host;
    host.make_actions = [make = app::desktop_actions_maker()](window::WindowContext& c) {
      auto& view = testing::view_of(c);
      view.on_tick = [](bool) {};
      view.on_window_fit = [](int) {};  // the height stays as the first drawing set it
      return make(c);
    };
    window::root_attrs()._qw_rebuild = [host] { window::paint_window(host, ".", {}, false); };
    window::reset_ui(".");
    ASSERT_TRUE(window::paint_window(host, ".", {}, true));
    call({"wm", "deiconify", "."});
    Tk::pump(0.4);
  }
  void TearDown() override { testing::end_drawn_window(); }
  static void click(const std::string& w) {
    long long x = winfo_int("rootx", w) + winfo_int("width", w) / 2;
    long long y = winfo_int("rooty", w) + winfo_int("height", w) / 2;
    ASSERT_EQ(testing::run_pumping({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    Tk::pump(0.2);
  }
  static std::vector<std::string> all(const std::string& w, const std::string& cls) {
    return testing::widgets_of_class(w, cls);
  }
  static std::string settings_window() {
    for (auto& w : to_strings(eval({"winfo", "children", "."})))
      if (winfo("class", w) == "Toplevel" && w.find(".settings") == 0) return w;
    return {};
  }
  static std::string check(const std::string& w, const std::string& text) {
    for (auto& c : all(w, "Checkbutton"))
      if (cget(c, "text") == text) return c;
    return {};
  }
  static void shot(const char* name) {
    ASSERT_EQ(testing::run_pumping({"import", "-window", "root", (testing::artifacts_dir() / name).string()}), 0);
  }
};

TEST_F(OnMainWindow, SwitchingToEnglishRedrawsTheWindowInPlaceAndWritesLangJson) {
  window::WindowContext* before = in_force();
  ASSERT_EQ(cget(before->bottom_bar.quit_btn->path(), "text"), "退出");
  std::string geo = call({"wm", "geometry", "."});
  shot("window_zh.png");
  before->actions().pick_lang("en");
  Tk::pump(0.6);
  window::WindowContext* after = in_force();
  ASSERT_NE(after, before);  // a new drawing
  EXPECT_EQ(cget(after->bottom_bar.quit_btn->path(), "text"), "Exit");
  EXPECT_EQ(call({"wm", "title", "."}).rfind("MERIDOKA · ", 0), 0u);
  EXPECT_EQ(call({"wm", "geometry", "."}), geo);  // in place
  EXPECT_EQ(winfo("ismapped", "."), "1");
  Json lang = base::read_json_file(i18n::lang_file()).value;
  EXPECT_EQ(lang["lang"], "en");
  EXPECT_EQ(lang["src"], "user");
  shot("window_en.png");
  std::string log = testing::read_file(store::folders().DATA / "app.log");
  EXPECT_NE(log.find("语言切换 → en（原地重画）"), std::string::npos);
  EXPECT_NE(log.find("界面已按新语言重画"), std::string::npos);
  // Back to Chinese for the other tests of this process.
  after->actions().pick_lang("zh");
  Tk::pump(0.6);
  EXPECT_EQ(cget(in_force()->bottom_bar.quit_btn->path(), "text"), "退出");
}

TEST_F(OnMainWindow, ASettingsClickChangesPrefsJsonAndTheWindowAfterClosing) {
  ASSERT_TRUE(store::prefs_set_saved(Json{{"mod_text", true}}).first);
  in_force()->actions().settings_dialog();
  Tk::pump(0.4);
  std::string w = settings_window();
  ASSERT_FALSE(w.empty());
  std::string cb = check(w, "文字传送");
  ASSERT_FALSE(cb.empty());
  click(cb);
  EXPECT_EQ(cget(w + ".stat", "text"), "已保存");
  EXPECT_EQ(base::read_json_file(store::prefs_file()).value["mod_text"], false);
  shot("settings_saved.png");
  window::WindowContext* before = in_force();
  EXPECT_FALSE(before->text_bar.tbar_hidden);
  click(all(w, "Button").back());  // 关闭
  Tk::pump(0.4);
  EXPECT_FALSE(exists(w));
  ASSERT_NE(in_force(), before);
  EXPECT_TRUE(in_force()->text_bar.tbar_hidden);  // the text bar went with the text module
  ASSERT_TRUE(store::prefs_set_saved(Json{{"mod_text", true}}).first);
}

TEST_F(OnMainWindow, AFailedSaveIsReportedAndNothingChanges) {
  in_force()->actions().settings_dialog();
  Tk::pump(0.4);
  std::string w = settings_window();
  ASSERT_FALSE(w.empty());
  fs::create_directories(store::folders().DATA / "prefs.tmp");  // a folder in the way of the new file
  std::string before = testing::read_file(store::prefs_file());
  std::string cb = check(w, "接收文件");
  bool was = call({"set", cget(cb, "variable")}) == "1";
  click(cb);
  EXPECT_EQ(cget(w + ".stat", "text"), "保存失败，设置未改变");
  EXPECT_EQ(call({"set", cget(cb, "variable")}) == "1", was);
  EXPECT_EQ(testing::read_file(store::prefs_file()), before);
  shot("settings_failed.png");
  fs::remove_all(store::folders().DATA / "prefs.tmp");
  window::WindowContext* ctx = in_force();
  click(all(w, "Button").back());
  Tk::pump(0.3);
  EXPECT_EQ(in_force(), ctx);  // nothing changed, no redraw
}

}  // namespace
}  // namespace meridoka::dialogs
