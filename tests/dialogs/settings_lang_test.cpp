// The settings window and the language switch on a plain toplevel: every click stored at once
// and reported truthfully, a failed save (a folder in the way) said and undone on screen, the
// redraw only after a module or record switch, start with login and a failure to switch it,
// and the language switch's log, redraw and lang.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/prefs.h"
#include "base/app_log.h"
#include "base/json_file.h"
#include "desktop/dialogs/lang_switch.h"
#include "desktop/dialogs/settings.h"
#include "desktop/toolkit/tk.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"

namespace meridoka::dialogs {
namespace {
using namespace toolkit;
namespace fs = std::filesystem;

struct Settings : testing::WindowTest {
  testing::TempDir home;
  testing::ScopedEnv env;
  int rebuilds = 0;
  bool autostart = false;
  bool autostart_ok = true;

  // The environment and lang.json come first, because the loads after them have to find this
  // test's own home. Language, folders and preferences are shared by the whole process, so they
  // are set up again for each test.
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    env.set("TALVERNIX_HOME", home.path().string()).set("LC_ALL", std::nullopt).set("LANG", "C");
    testing::write_file(home.path() / "data" / "lang.json", R"({"lang": "zh", "src": "user"})");
    ASSERT_TRUE(i18n::load().first);
    store::init_folders();
    store::prefs_reload();
  }
  // autostart stands for the system's own entry: a refused switch leaves it as it was and returns
  // false.
  SettingsDeps deps() {
    SettingsDeps d;
    d.rebuild = [this] { ++rebuilds; };
    d.autostart_enabled = [this] { return autostart; };
    d.autostart_set = [this](bool on) {
      if (autostart_ok) autostart = on;
      return autostart_ok;
    };
    return d;
  }
  static std::vector<std::string> all(const std::string& w, const std::string& cls) {
    return testing::widgets_of_class(w, cls);
  }
  // Finds a switch by its Chinese caption, which relies on the zh that SetUp stores; no match
  // gives an empty path.
  static std::string check(const std::string& w, const std::string& text) {
    for (auto& c : all(w, "Checkbutton"))
      if (cget(c, "text") == text) return c;
    return {};
  }
  // Tcl's set with a single argument reads a variable, here the one behind the tick.
  static bool ticked(const std::string& cb) { return call({"set", cget(cb, "variable")}) == "1"; }
  static std::string status(const std::string& w) { return cget(w + ".stat", "text"); }
  // Read from disk, so it shows what was written and not what is held in memory.
  static Json file_prefs() { return base::read_json_file(store::prefs_file()).value; }
};

// Two switches are stored and the others come from defaults: 发送到手机 and 来自手机 on, 发送文件 off. Both
// stored values differ from what those neighbours show, and the login switch is asked from deps.
TEST_F(Settings, OpensWithTheStoredSwitchesAndTheSpreadsheetFolder) {
  store::prefs_set_saved(Json{{"mod_text", false}, {"record_recv", true}});
  std::string w = settings_dialog(top, deps());
  Tk::update();
  struct Case {
    const char* caption;
    bool want;
  } cases[] = {{"发送到手机", true}, {"来自手机", true}, {"文字传送", false}, {"发送文件", false},
               {"接收文件", true}, {"随系统开机启动", false}};
  for (const auto& c : cases) {
    std::string cb = check(w, c.caption);
    ASSERT_FALSE(cb.empty()) << c.caption;
    EXPECT_EQ(ticked(cb), c.want) << c.caption;
  }
  bool folder_shown = false;
  for (auto& l : all(w, "Label")) folder_shown |= cget(l, "text") == "电子表格位置：" + store::folders().DATA.string();
  EXPECT_TRUE(folder_shown);
  EXPECT_EQ(status(w), "");
  EXPECT_EQ(call({"grab", "current"}), "");  // not modal
  destroy(w);
}

// Two clicks leave the preference where it was, yet one redraw follows: having switched counts,
// not the difference. It runs from the event loop after the close, so the window's own handler has
// ended before the main window is rebuilt.
TEST_F(Settings, AClickIsStoredAtOnceAndTheCloseRedrawsOnce) {
  std::string w = settings_dialog(top, deps());
  Tk::update();
  std::string cb = check(w, "来自手机");
  call({cb, "invoke"});
  EXPECT_EQ(status(w), "已保存");
  EXPECT_EQ(file_prefs()["mod_recv"], false);
  call({cb, "invoke"});  // back on before closing: still one redraw
  EXPECT_EQ(file_prefs()["mod_recv"], true);
  eval({"eval", call({"wm", "protocol", w, "WM_DELETE_WINDOW"})});  // the close box
  EXPECT_FALSE(exists(w));
  EXPECT_EQ(rebuilds, 0);  // not inside the handler
  Tk::pump(0.15);
  EXPECT_EQ(rebuilds, 1);
}

// The tick, the preferences in memory and the file must all keep the old value after the failed
// write. The failed click must not count as a change either, or the close would redraw.
TEST_F(Settings, AFailedSaveIsReportedAndTheSwitchPutBack) {
  std::string w = settings_dialog(top, deps());
  Tk::update();
  // A folder where the temporary file goes: prefs.json cannot be written.
  fs::create_directories(store::folders().DATA / "prefs.tmp");
  std::string before = testing::read_file(store::prefs_file());
  std::string cb = check(w, "发送文件");
  ASSERT_FALSE(ticked(cb));
  call({cb, "invoke"});
  EXPECT_EQ(status(w), "保存失败，设置未改变");
  EXPECT_FALSE(ticked(cb));
  EXPECT_EQ(store::prefs_load()["record_sent"], false);  // nothing changed in memory either
  EXPECT_EQ(testing::read_file(store::prefs_file()), before);
  // Nothing was changed, so closing redraws nothing.
  call({all(w, "Button").back(), "invoke"});
  Tk::pump(0.15);
  EXPECT_EQ(rebuilds, 0);
  // Once the way is clear the same click saves.
  fs::remove_all(store::folders().DATA / "prefs.tmp");
  w = settings_dialog(top, deps());
  Tk::update();
  call({check(w, "发送文件"), "invoke"});
  EXPECT_EQ(status(w), "已保存");
  EXPECT_EQ(file_prefs()["record_sent"], true);
  destroy(w);
}

// The second click asks for off and is refused. Tk has already cleared the tick by then, so it has
// to be set again from the entry, which still says on.
TEST_F(Settings, StartWithLoginNeedsNoRedrawAndAFailureFlipsBack) {
  std::string w = settings_dialog(top, deps());
  Tk::update();
  std::string cb = check(w, "随系统开机启动");
  call({cb, "invoke"});
  EXPECT_TRUE(autostart);
  EXPECT_EQ(status(w), "已保存");
  autostart_ok = false;
  call({cb, "invoke"});
  EXPECT_TRUE(ticked(cb));  // back to what the entry really holds
  EXPECT_EQ(status(w), "开机启动设置失败");
  call({all(w, "Button").back(), "invoke"});
  Tk::pump(0.15);
  EXPECT_EQ(rebuilds, 0);
}

// A throwing prefs_load must not keep the window from opening. The fallback differs from the
// defaults: 发送文件, off by default, is ticked here as well.
TEST_F(Settings, UnreadablePreferencesOpenEverySwitchTicked) {
  SettingsDeps d = deps();
  d.prefs_load = []() -> Json { throw std::runtime_error("unreadable"); };
  std::string w = settings_dialog(top, d);
  Tk::update();
  for (const char* c : {"发送到手机", "来自手机", "文字传送", "发送文件", "接收文件"}) EXPECT_TRUE(ticked(check(w, c))) << c;
  destroy(w);
}

// Builds on the stored zh and the log in the data folder. with() leaves show_failure unset, so a
// test that expects a failed save supplies its own.
struct Lang : Settings {
  std::string log() { return testing::read_file(store::folders().DATA / "app.log"); }
  LangDeps with(std::function<void()> rebuild) {
    LangDeps d;
    d.rebuild = std::move(rebuild);
    d.root = top;
    return d;
  }
};

TEST_F(Lang, SameLanguageDoesNothing) {
  int redraws = 0;
  pick_lang("zh", with([&] { ++redraws; }));
  Tk::pump(0.1);
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(log().find("语言切换"), std::string::npos);
}

TEST_F(Lang, AnotherLanguageIsSavedLoggedAndRedrawnLater) {
  std::string seen;
  // Translated inside the redraw, so "Settings" shows that the new language was already in force
  // when it ran.
  pick_lang("en", with([&] { seen = i18n::t("设置"); }));
  EXPECT_EQ(seen, "");  // not inside the menu command
  EXPECT_EQ(i18n::get_lang(), "en");
  Tk::pump(0.15);
  EXPECT_EQ(seen, "Settings");
  Json lang = base::read_json_file(i18n::lang_file()).value;
  EXPECT_EQ(lang["lang"], "en");
  EXPECT_EQ(lang["src"], "user");
  std::string l = log();
  ASSERT_NE(l.find("语言切换 → en（原地重画）"), std::string::npos);
  EXPECT_LT(l.find("语言切换 → en（原地重画）"), l.find("界面已按新语言重画"));
}

// The exception is caught and logged inside the delayed redraw, and the saved de is not rolled
// back.
TEST_F(Lang, AFailedRedrawIsLoggedAndTheLanguageStaysSaved) {
  pick_lang("de", with([] { throw std::runtime_error("kaputt"); }));
  Tk::pump(0.15);
  EXPECT_NE(log().find("重画界面失败：kaputt"), std::string::npos);
  EXPECT_EQ(base::read_json_file(i18n::lang_file()).value["lang"], "de");
}

// Both lang.tmp and lang.json.tmp are blocked, so the test holds whichever name the save uses.
// Memory then says ja while the file still says zh, and the expected title is looked up after the
// switch, in the new language. The rebuild is an empty function here.
TEST_F(Lang, AFailedSaveIsShownAndTheSwitchHoldsForTheRun) {
  // A folder in the way of the language file's temporary file.
  fs::path lf = i18n::lang_file();
  fs::create_directories(lf.parent_path() / (lf.stem().string() + ".tmp"));
  fs::create_directories(fs::path(lf.string() + ".tmp"));
  std::string shown;
  LangDeps d = with({});
  d.show_failure = [&](const std::string& t, const std::string& b) { shown = t + "|" + b; };
  pick_lang("ja", d);
  Tk::pump(0.15);
  EXPECT_EQ(i18n::get_lang(), "ja");
  EXPECT_EQ(shown.rfind(i18n::t("语言没能保存") + "|", 0), 0u) << shown;
  EXPECT_EQ(base::read_json_file(lf).value["lang"], "zh");
}

// xx differs from zh, so the same-language shortcut does not apply and the redraw goes ahead,
// though the language stays as it was.
TEST_F(Lang, AnUnknownCodeStillRedrawsInTheLanguageInForce) {
  int redraws = 0;
  pick_lang("xx", with([&] { ++redraws; }));
  Tk::pump(0.15);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(i18n::get_lang(), "zh");
}

}  // namespace
}  // namespace meridoka::dialogs
