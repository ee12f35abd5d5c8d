// The history window and the receiving-phone picker as real windows: rows, ticks, deletion
// through the real question box, export through Tk's save dialog, and the picker's cards.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/support/display.h"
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
    std::lock_guard<std::mutex> g(phones::DEV_LOCK);
    phones::DEVICES = Json::object();
  }
  void TearDown() override {
    for (const auto& w : opened) tk::destroy(w);
    if (tk::Tk::is_open()) tk::Tk::update();
    std::lock_guard<std::mutex> g(phones::DEV_LOCK);
    phones::DEVICES = Json::object();
    phones::TARGETS.clear();
  }

  void write_history(int n_recv) {
    Json recv = Json::array();
    for (int i = 0; i < n_recv; ++i)
      recv.push_back({{"hid", "h" + std::to_string(i)}, {"name", "file " + std::to_string(i) + ".txt"},
                      {"size", 1000 + i}, {"dev", "Pixel"}, {"ts", 1700000000.0 - i}});
    Json doc = {{"sent", Json::array()}, {"recv", recv}};
    write_file(store::DATA / "history.json", doc.dump());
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
  host.msg_win = [&](const std::string& t, const std::string& b) { messages.push_back({t, b}); };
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
  fs::create_directory(store::DATA / "history.tmp");
  write_file(store::DATA / "history.tmp" / "x", "x");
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
