// The history window and the receiving-phone picker as real windows: rows, ticks, deletion
// through the real question box, export through Tk's save dialog, and the picker's cards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend/phones/devices.h"
#include "backend/phones/devnames.h"
#include "backend/phones/targets.h"
#include "backend/store/folders.h"
#include "backend/store/history.h"
#include "base/clock.h"
#include "base/json_file.h"
#include "desktop/dialogs/history_export.h"
#include "desktop/dialogs/history_window.h"
#include "desktop/dialogs/phone_picker.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "tests/support/display.h"
#include "tests/support/program_desktop.h"
#include "tests/support/test_env.h"

namespace meridoka::dialogs {
namespace {

namespace fs = std::filesystem;
namespace tk = meridoka::toolkit;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Every widget below path, depth first.
void walk(const std::string& path, std::vector<std::string>& out) {
  for (const auto& c : tk::to_strings(tk::eval({"winfo", "children", path}))) {
    out.push_back(c);
    walk(c, out);
  }
}
std::vector<std::string> widgets_named(const std::string& top, std::string_view prefix) {
  std::vector<std::string> all, hits;
  walk(top, all);
  for (const auto& w : all) {
    std::string leaf = w.substr(w.rfind('.') + 1);
    if (leaf.rfind(prefix, 0) == 0) hits.push_back(w);
  }
  return hits;
}

// Runs fn from a timer while a modal dialog waits in its own event loop.
void later(int ms, std::function<void()> fn) {
  static tk::Timers timers;
  timers.after(ms, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "timer: " << e.what();
    }
  });
}

class DialogWindows : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv env;
  std::vector<std::string> opened;

  void SetUp() override {
    std::string why;
    if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    env.set("TALVERNIX_HOME", (tmp / "root").string()).set("TZ", "UTC").set("HOME", tmp.path().string());
    tzset();
    store::init_folders();
    phones::reset_devices_for_test();
  }
  void TearDown() override {
    for (const auto& w : opened) tk::destroy(w);
    if (tk::Tk::is_open()) tk::Tk::update();
    phones::reset_devices_for_test();
  }

  void write_history(int n_recv) {
    Json recv = Json::array();
    for (int i = 0; i < n_recv; ++i)
      recv.push_back({{"hid", "h" + std::to_string(i)}, {"name", "file " + std::to_string(i) + ".txt"},
                      {"size", 1000 + i}, {"dev", "Pixel"}, {"ts", 1700000000.0 - i}});
    Json doc = {{"sent", Json::array()}, {"recv", recv}};
    write_file(store::folders().DATA / "history.json", doc.dump());
  }

  std::string status_of(const std::string& w) {
    auto st = widgets_named(w, "st");
    return st.empty() ? "" : tk::cget(st.front(), "text");
  }

  // A key pressed in window w (Tk hands key events to the focus).
  static void key(const std::string& w, const std::string& seq) {
    tk::call({"focus", "-force", w});
    tk::Tk::update();
    tk::call({"event", "generate", w, seq});
    tk::Tk::update();
  }

  void shot(const std::string& w, const std::string& name) {
    tk::Tk::pump(0.3);
    const auto path = testing::artifacts_dir() / name;
    EXPECT_TRUE(testing::screenshot_png(toolkit::user32_parent(w), path));
  }
};

TEST_F(DialogWindows, HistoryRowsTicksDeletionAndExport) {
  write_history(401);
  std::vector<std::pair<std::string, std::string>> messages;
  HistoryHost host;
  std::vector<std::string> message_parents;
  host.msg_win = [&](const std::string& p, const std::string& t, const std::string& b) {
    message_parents.push_back(p);
    messages.push_back({t, b});
  };
  const std::string w = open_history(host, "recv");
  opened.push_back(w);
  tk::Tk::pump(0.2);

  // 400 rows drawn, the note names 400, the count all 401.
  EXPECT_EQ(widgets_named(w, "row").size(), 400u);
  EXPECT_NE(status_of(w).find("400"), std::string::npos);
  EXPECT_NE(tk::cget(widgets_named(w, "cnt").front(), "text").find("401"), std::string::npos);
  shot(w, "history_window.png");

  // A click ticks a row; Ctrl+A ticks the 400 drawn.
  const std::string first_row = widgets_named(w, "row").front();
  tk::call({"event", "generate", first_row, "<Button-1>"});
  tk::Tk::update();
  EXPECT_EQ(tk::cget(widgets_named(first_row, "mark").front(), "text"), "☑");
  EXPECT_EQ(tk::cget(first_row, "bg"), "#E7F6F2");
  key(w, "<Control-a>");
  EXPECT_NE(status_of(w).find("400"), std::string::npos);

  // Export through Tk's own save dialog: every record, byte for byte.
  const fs::path out = tmp / "export.csv";
  later(600, [w, out] {
    const std::string dlg = w + ".__tk_filedialog";
    tk::call({dlg + ".contents.f2.ent", "delete", 0, "end"});
    tk::call({dlg + ".contents.f2.ent", "insert", 0, out.string()});
    tk::call({dlg + ".contents.f2.ok", "invoke"});
  });
  const std::string export_btn = [&] {
    for (const auto& b : widgets_named(w, ""))
      if (tk::try_call({b, "cget", "-text"}) && tk::cget(b, "text") == "导出 CSV") return b;
    return std::string();
  }();
  ASSERT_FALSE(export_btn.empty());
  tk::call({export_btn, "invoke"});
  const Json recs = store::hist_list("recv");
  EXPECT_EQ(read_file(out), history_csv_text(recs, "来源手机"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "导出完成");
  EXPECT_EQ(message_parents[0], w);
  EXPECT_NE(messages[0].second.find(out.string()), std::string::npos);

  // Delete, answered yes in the real question box: the 400 ticked rows go, one stays.
  later(600, [w] { tk::call({w + ".__tk__messagebox.yes", "invoke"}); });
  key(w, "<Delete>");
  EXPECT_EQ(store::hist_list("recv").size(), 1u);
  EXPECT_EQ(widgets_named(w, "row").size(), 1u);
  EXPECT_NE(status_of(w).find("400"), std::string::npos);
  EXPECT_EQ(tk::cget(widgets_named(w, "st").front(), "fg"), std::string(tk::OK));
}

TEST_F(DialogWindows, DeletionWhoseSaveFailsSaysSo) {
  write_history(3);
  const std::string w = open_history({}, "recv");
  opened.push_back(w);
  tk::Tk::update();
  tk::call({"event", "generate", widgets_named(w, "row").front(), "<Button-1>"});
  // A folder in the way of the temporary file makes the save fail.
  fs::create_directory(store::folders().DATA / "history.tmp");
  write_file(store::folders().DATA / "history.tmp" / "x", "x");
  later(600, [w] { tk::call({w + ".__tk__messagebox.yes", "invoke"}); });
  key(w, "<Delete>");
  EXPECT_EQ(store::hist_list("recv").size(), 3u);
  EXPECT_EQ(tk::cget(widgets_named(w, "st").front(), "fg"), std::string(tk::WARN));
  EXPECT_EQ(status_of(w).rfind("删除失败：", 0), 0u) << status_of(w);
}

TEST_F(DialogWindows, EmptyHistoryAsksNothing) {
  const std::string w = open_history({}, "sent");
  opened.push_back(w);
  tk::Tk::update();
  EXPECT_EQ(widgets_named(w, "row").size(), 0u);
  EXPECT_EQ(widgets_named(w, "empty").size(), 1u);
  key(w, "<Delete>");
  EXPECT_EQ(status_of(w), "先选中要删除的记录");
}

TEST_F(DialogWindows, PickerOrdersPhonesAndHandsOnlyTheOnesStillThere) {
  phones::note_device("aaaa0001", "手机 10", "127.0.0.2");
  phones::note_device("bbbb0002", "手机 2", "127.0.0.3");
  phones::note_device("cccc0003", "Pixel", "127.0.0.4");
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> flashes;
  int labels_updated = 0;
  std::vector<std::string> online = {"aaaa0001", "bbbb0002", "cccc0003"};
  PickerHost host;
  host.set_flash = [&](const std::string& t, std::string_view) { flashes.push_back(t); };
  host.update_dev_label = [&] { ++labels_updated; };
  host.online_ids = [&] { return online; };
  host.set_targets = [&](const std::vector<std::string>& ids) { calls.push_back(ids); };
  std::string dlg = dev_picker(host);
  ASSERT_FALSE(dlg.empty());
  opened.push_back(dlg);
  tk::Tk::pump(0.2);
  std::vector<std::string> names;
  for (const auto& l : widgets_named(dlg, "name")) names.push_back(tk::cget(l, "text"));
  EXPECT_EQ(names, (std::vector<std::string>{"Pixel", "手机 2", "手机 10"}));  // "p" before "手"
  shot(dlg, "phone_picker.png");

  // Every card opens ticked (no choice made yet); unticking the middle one hands on the others.
  auto ticks = widgets_named(dlg, "tick");
  ASSERT_EQ(ticks.size(), 3u);
  tk::call({ticks[1], "invoke"});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"cccc0003", "aaaa0001"}));
  EXPECT_EQ(labels_updated, 1);

  // "全选（群发）" hands all three in card order.
  for (const auto& b : widgets_named(dlg, ""))
    if (tk::try_call({b, "cget", "-text"}) && tk::cget(b, "text") == "全选（群发）") tk::call({b, "invoke"});
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"cccc0003", "bbbb0002", "aaaa0001"}));

  // A click on a phone that went offline meanwhile changes nothing and says so.
  online = {"aaaa0001", "cccc0003"};
  const std::size_t before = calls.size();
  tk::call({"event", "generate", widgets_named(dlg, "name")[1], "<Button-1>"});
  tk::Tk::update();
  EXPECT_EQ(calls.size(), before);
  ASSERT_FALSE(flashes.empty());
  EXPECT_EQ(flashes.back(), "这台手机已断开连接");
  EXPECT_FALSE(tk::exists(dlg));
}

// The picker's list is sized from the cards as drawn (63 px a row with its padding here, not the
// 62 px guessed before a card exists): up to eight rows show whole without a scrollbar; with more
// the list shows eight rows and scrolls.
TEST_F(DialogWindows, PickerListFitsTheCardsAsDrawn) {
  for (auto [n, scrolls] : std::vector<std::pair<int, bool>>{{3, false}, {24, false}, {25, true}}) {
    std::vector<std::string> online;
    phones::reset_devices_for_test();
    for (int i = 0; i < n; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "dd%06d", i);
      phones::note_device(id, "手机 " + std::to_string(i + 1), "127.0.0.2");
      online.push_back(id);
    }
    PickerHost host;
    host.online_ids = [online] { return online; };
    host.set_targets = [](const std::vector<std::string>&) {};
    const std::string dlg = dev_picker(host);
    ASSERT_FALSE(dlg.empty()) << n;
    opened.push_back(dlg);
    tk::Tk::pump(0.3);
    const auto cards = widgets_named(dlg, "card");
    ASSERT_EQ(cards.size(), static_cast<std::size_t>(n));
    const std::string cv = widgets_named(dlg, "cv").front(), sb = widgets_named(dlg, "sb").front();
    const long long row = tk::winfo_int("height", cards.front()) + 2 * tk::px(3);
    const long long rows = std::min<long long>(8, (n + picker_cols(n) - 1) / picker_cols(n));
    EXPECT_EQ(tk::winfo_int("height", cv), std::max<long long>(tk::px(60), rows * row)) << n;
    EXPECT_EQ(tk::winfo_int("ismapped", sb) != 0, scrolls) << n;
    if (n == 3) shot(dlg, "phone_picker_three.png");
    tk::destroy(dlg);
    tk::Tk::update();
  }
}

TEST_F(DialogWindows, PickerWithNoPhoneShowsTheNotice) {
  std::vector<std::string> flashes;
  PickerHost host;
  host.set_flash = [&](const std::string& t, std::string_view) { flashes.push_back(t); };
  EXPECT_EQ(dev_picker(host), "");
  EXPECT_EQ(flashes, (std::vector<std::string>{"还没有手机连上这台电脑"}));
}

TEST_F(DialogWindows, PickerNameClickChoosesThatPhoneInTheBackend) {
  phones::note_device("aaaa0001", "Alpha", "127.0.0.2");
  phones::note_device("bbbb0002", "Beta", "127.0.0.3");
  std::string dlg = dev_picker({});
  ASSERT_FALSE(dlg.empty());
  opened.push_back(dlg);
  tk::Tk::update();
  auto names = widgets_named(dlg, "name");
  ASSERT_EQ(names.size(), 2u);
  tk::call({"event", "generate", names[1], "<Button-1>"});
  tk::Tk::update();
  EXPECT_EQ(phones::active_targets(), (std::vector<std::string>{"bbbb0002"}));
  EXPECT_FALSE(tk::exists(dlg));
}

// A name kept from before, with a direction override and an escape sequence in it, is shown
// escaped on its card, as the header shows it.
TEST_F(DialogWindows, PickerShowsPhoneNamesEscaped) {
  fs::create_directories(phones::devname_file().parent_path());
  ASSERT_TRUE(base::write_json_file(phones::devname_file(),
                                    Json{{"aaaa0001", {{"name", "Ali\u202Ece\x1b[2J"}, {"ts", base::now()}}}})
                  .first);
  phones::note_device("aaaa0001", "", "127.0.0.2");
  phones::note_device("bbbb0002", "Bob", "127.0.0.3");
  std::string dlg = dev_picker({});
  ASSERT_FALSE(dlg.empty());
  opened.push_back(dlg);
  tk::Tk::update();
  std::vector<std::string> names;
  for (const auto& l : widgets_named(dlg, "name")) names.push_back(tk::cget(l, "text"));
  EXPECT_NE(std::find(names.begin(), names.end(), "Ali\\u202Ece\\u001B[2J"), names.end())
      << ::testing::PrintToString(names);
}

}  // namespace
}  // namespace meridoka::dialogs

// The real program on a desktop of its own: the history export's message belongs to the history
// window (transient for it, over it, above it after the history window is activated, Escape
// reaching it), gives up the grab while it is not on the screen, and the toolkit's save dialog
// speaks the program's language before and after a switch, with LANG unset. Then the phone
// picker, its list as tall as its cards.
namespace meridoka::testing {
namespace {

struct ProgramDialogs : ProgramDesktop {
  ScopedEnv env;
  // The program's text for zh in language lang.
  std::string tr(const char* zh, const char* lang) {
    env.set("TALVERNIX_HOME", home.path().string());
    (void)i18n::load();
    return i18n::t(zh, lang);
  }
  // The toplevel (at any depth) titled title; "" when none is shown.
  std::string titled(const std::string& title) {
    for (const auto& t : all_toplevels())
      if (ask("wm title " + t) == title && ask("winfo viewable " + t) == "1") return t;
    return {};
  }
  std::vector<std::string> all_toplevels() {
    std::istringstream in(ask("proc ::qw_tops {w} {set r {}; foreach c [winfo children $w] {"
                              "if {[winfo class $c] eq {Toplevel}} {lappend r $c}; lappend r {*}[::qw_tops $c]}; "
                              "return $r}; join [::qw_tops .] \\n"));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(l);
    return out;
  }
  std::string wait_titled(const std::string& title, double timeout = 10) {
    std::string found;
    wait_until([&] { return !(found = titled(title)).empty(); }, timeout);
    return found;
  }
  // Opens the save dialog of the history window hist; the dialog's path.
  std::string open_save(const std::string& hist, const std::string& label) {
    if (!click(label, hist)) return {};
    const std::string dlg = hist + ".__tk_filedialog";
    wait_until([&] { return ask("winfo viewable " + dlg) == "1"; }, 10);
    return dlg;
  }
};

TEST_F(ProgramDialogs, TheExportMessageBelongsToTheHistoryWindowAndTheSaveDialogSpeaksTheProgramsLanguage) {
  write_file(home.path() / "data" / "prefs.json", R"({"record_recv": true})");
  start("zh");
  const std::string cookie = pair_cookie(prog->port());
  ASSERT_FALSE(cookie.empty());
  auto up = http_once(prog->port(), "PUT", "/api/upload?name=report.txt&d=histphone", {{"Cookie", cookie}}, "bytes");
  ASSERT_TRUE(up && up->status == 200) << (up ? up->body : "no answer");

  ASSERT_TRUE(click("已收到")) << prog->app_log();
  const std::string hist = wait_toplevel(".hist");
  ASSERT_FALSE(hist.empty()) << prog->app_log();
  std::string dlg = open_save(hist, "导出 CSV");
  ASSERT_EQ(ask("winfo viewable " + dlg), "1");
  // With LANG unset the toolkit's dialog still speaks the program's language.
  EXPECT_TRUE(widget_box(app, "保存", dlg)) << "the save dialog's buttons are not in Chinese";
  EXPECT_TRUE(widget_box(app, "取消", dlg));
  screenshot_root("history_save_dialog_zh_program.png");
  const auto out = home.path() / "export.csv";
  run_tool({"xdotool", "key", "ctrl+slash", "type", out.string()});
  key("Return");

  const std::string msg = wait_titled("导出完成");
  ASSERT_FALSE(msg.empty()) << prog->app_log();
  ::usleep(400000);
  const unsigned long h = client_of(hist), m = client_of(msg);
  ASSERT_NE(h, 0u);
  ASSERT_NE(m, 0u);
  auto tr_for = run_tool({"xprop", "-id", std::to_string(m), "WM_TRANSIENT_FOR"}).out;
  EXPECT_NE(tr_for.find("0x" + [&] {
    std::ostringstream s;
    s << std::hex << h;
    return s.str();
  }()), std::string::npos) << tr_for;
  // Over the history window.
  const int hx = std::stoi(ask("winfo rootx " + hist)), hy = std::stoi(ask("winfo rooty " + hist));
  const int hw = std::stoi(ask("winfo width " + hist)), hh = std::stoi(ask("winfo height " + hist));
  const int mx = std::stoi(ask("winfo rootx " + msg)), my = std::stoi(ask("winfo rooty " + msg));
  EXPECT_GE(mx, hx);
  EXPECT_LE(mx, hx + hw);
  EXPECT_GT(my, hy);
  EXPECT_LT(my, hy + hh);
  // The history window activated: the message stays above it, and the keyboard reaches it.
  run_tool({"xdotool", "windowactivate", "--sync", std::to_string(h)});
  ::usleep(500000);
  EXPECT_TRUE(above(m, h)) << "the message went behind the history window";
  screenshot_root("history_export_message_program.png");
  EXPECT_EQ(ask("grab current"), msg);

  // Minimised with the history window (the window manager takes the main window with them and
  // the program puts it in the tray), the message holds no grab; shown again by a second
  // copy's request, it takes the grab and the keyboard back.
  run_tool({"xdotool", "windowminimize", std::to_string(h)});
  ASSERT_TRUE(wait_until([&] { return ask("winfo viewable " + msg) == "0"; }, 5));
  ::usleep(300000);
  EXPECT_EQ(ask("grab current"), "") << "a window nobody sees holds the grab";
  ASSERT_TRUE(http_once(prog->lock_port(), "POST", "/show", {{"Content-Type", "application/json"}}, "{}", PC_IP));
  ASSERT_TRUE(wait_until([&] { return ask("winfo viewable " + msg) == "1"; }, 5));
  EXPECT_TRUE(wait_until([&] { return ask("grab current") == msg; }, 3)) << ask("grab current");
  ::usleep(300000);
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return ask("winfo exists " + msg) == "0"; }, 5)) << "Escape did not reach the message";
  ASSERT_TRUE(click("导出 CSV", hist));
  wait_until([&] { return ask("winfo viewable " + hist + ".__tk_filedialog") == "1"; }, 10);
  run_tool({"xdotool", "key", "ctrl+slash", "type", (home.path() / "export2.csv").string()});
  key("Return");
  ASSERT_TRUE(wait_until([&] { return !titled("导出完成").empty(); }, 10));
  ::usleep(300000);

  // A click on the history window behind, then Escape: the message in front closes, and the
  // next Escape closes the history window.
  const std::string msg2 = titled("导出完成");
  ASSERT_TRUE(click("已收到的文件", hist));
  ::usleep(300000);
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return ask("winfo exists " + msg2) == "0"; }, 5)) << "Escape left the message open";
  ::usleep(300000);
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return ask("winfo exists " + hist) == "0"; }, 5)) << "the history window ignores Escape";
  EXPECT_NE(read_file(out).find("report.txt"), std::string::npos);

  // The menu switches the language to English; the save dialog follows.
  std::size_t en = 0;
  while (en < i18n::LANGS.size() && i18n::LANGS[en].code != std::string_view("en")) ++en;
  ASSERT_TRUE(click("☰"));
  ::usleep(400000);
  std::vector<std::string> keys{"xdotool", "key", "Down", "Down", "Down", "Down", "Right"};
  for (std::size_t i = 0; i < en; ++i) keys.push_back("Down");
  keys.push_back("Return");
  run_tool(keys);
  ASSERT_TRUE(wait_until([&] { return prog->app_log().find("界面已按新语言重画") != std::string::npos; }, 10));
  ::usleep(800000);
  ASSERT_TRUE(click(tr("已收到", "en")));
  const std::string hist_en = wait_toplevel(".hist");
  ASSERT_FALSE(hist_en.empty());
  dlg = open_save(hist_en, tr("导出 CSV", "en"));
  ASSERT_EQ(ask("winfo viewable " + dlg), "1");
  EXPECT_TRUE(widget_box(app, "Save", dlg));
  EXPECT_TRUE(widget_box(app, "Cancel", dlg));
  screenshot_root("history_save_dialog_en_program.png");
  key("Escape");
}

// Three phones online: the real program's picker shows their two rows of cards whole, with no
// scrollbar (the rows as drawn are taller than the first guess).
TEST_F(ProgramDialogs, ThePickerShowsThreePhonesWithoutAScrollbar) {
  start("zh");
  for (int i = 1; i <= 3; ++i) {
    const std::string cookie = pair_cookie(prog->port());
    ASSERT_FALSE(cookie.empty());
    auto r = http_once(prog->port(), "GET", "/api/list?d=abcd000" + std::to_string(i) + "&dn=Phone%20" + std::to_string(i),
                       {{"Cookie", cookie}});
    ASSERT_TRUE(r && r->status == 200);
  }
  ASSERT_TRUE(click("切换更多", ".", 10)) << prog->app_log();
  const std::string dlg = wait_toplevel(".picker");
  ASSERT_FALSE(dlg.empty()) << prog->app_log();
  ::usleep(400000);
  screenshot_root("picker_three_phones_program.png");
  const std::string find = "proc ::qw_kid {w pat} {foreach c [winfo children $w] {if {[string match $pat $c]} "
                           "{return $c}; set r [::qw_kid $c $pat]; if {$r ne {}} {return $r}}; return {}}; ";
  const std::string cv = ask(find + "::qw_kid " + dlg + " *.cv*"), sb = ask(find + "::qw_kid " + dlg + " *.sb*");
  ASSERT_FALSE(cv.empty());
  const std::string inner = ask(find + "::qw_kid " + cv + " *.inner*");
  EXPECT_EQ(ask("winfo ismapped " + sb), "0") << "a scrollbar for three phones";
  EXPECT_GE(std::stoi(ask("winfo height " + cv)), std::stoi(ask("winfo reqheight " + inner)));
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return ask("winfo exists " + dlg) == "0"; }, 5));
}

}  // namespace
}  // namespace meridoka::testing
