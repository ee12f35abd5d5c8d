// The sending and drop slots in a real Tk window: "＋ 文件夹" through Tk's folder dialog, a
// drop from a second Tk process (tkdnd as the drag source, driven by xdotool) that lights the
// drop frame and arrives with the exact UTF-8 path, again after a redraw, ✕ on a send row and
// on a received row, and the received folder opened through a stub xdg-open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/context.h"
#include "desktop/window/drops.h"
#include "platform/desktop/drop.h"
#include "tests/store/store_fixture.h"
#include "tests/support/display.h"
#include "tests/support/fake_actions.h"
#include "tests/support/test_view.h"

namespace fs = std::filesystem;
using namespace meridoka;
using namespace meridoka::toolkit;
using meridoka::testing::read_file;
using meridoka::testing::run_pumping;
using meridoka::testing::spawn_background;
using meridoka::testing::write_file;

namespace {

// One message as the flash handler received it; the handler's third argument is not kept.
struct Flash {
  std::string text, color;
};

// One drawing of a small window with the parts the slots work on: the drop area, the two row
// lists and a flash line; the refresh redraws the lists from the shared list.
struct Drawing {
  // The handlers set in the constructor capture this and reach c through it, so a Drawing must
  // keep its address for as long as they can run.
  window::WindowContext c;
  // Messages are only appended, so a text seen once stays found. Waiting for the same text a
  // second time needs a new Drawing.
  std::vector<Flash> flashes;
  std::string flash_lbl;

  explicit Drawing(const std::string& top) {
    c.root = top;
    c.text_bar.PH_TEXT = "输入要发到手机的文字…";
    c.last_dir = "/";
    window::prepare_drops();
    (void)meridoka::testing::give_fake_actions(c);
    auto& view = meridoka::testing::view_of(c);
    // The handler reads flash_lbl when it is called, which is why it can be installed before the
    // label exists.
    view.on_set_flash = [this](const std::string& text, const std::string& color, double) {
      flashes.push_back({text, color});
      try_call({flash_lbl, "configure", "-text", text});
    };
    c.send_area.drop = new_path(top, "drop");
    create("canvas", c.send_area.drop, {{"width", 380}, {"height", 200}, {"bg", CARD}, {"highlightthickness", 0}});
    call({"pack", c.send_area.drop, "-fill", "x"});
    c.send_area.drop_title = new_path(c.send_area.drop, "title");
    create("label", c.send_area.drop_title, {{"text", "把文件拖到这里"}, {"bg", CARD}});
    call({c.send_area.drop, "create", "window", 20, 20, "-window", c.send_area.drop_title, "-anchor", "nw"});
    // Both colours follow drop_hot at the time of the call, so a test can tell a lit frame from
    // the canvas background alone.
    view.on_draw_drop = [this] {
      try_call({c.send_area.drop, "configure", "-bg", c.send_area.drop_hot.v() ? TEAL : CARD});
      try_call({c.send_area.drop_title, "configure", "-fg", c.send_area.drop_hot.v() ? TEAL : "#8C9AA8"});
    };
    flash_lbl = new_path(top, "flash");
    create("label", flash_lbl, {{"text", ""}});
    call({"pack", flash_lbl, "-fill", "x"});
    RowList::Params po;
    po.plain = true;
    // The row list hands over only an index. It names the right item because redraw_lists appends
    // to out_seq and to the shown rows in the same step.
    po.on_close = [this](int i) { _out_close(c, i); };
    c.send_area.out_rows = RowList::create(top, po);
    call({"pack", c.send_area.out_rows->outer, "-fill", "x"});
    RowList::Params pi;
    pi.plain = true;
    pi.on_close = [this](int i) { _inbox_del(c, i); };
    c.inbox.in_rows = RowList::create(top, pi);
    call({"pack", c.inbox.in_rows->outer, "-fill", "x"});
    view.on_tick = [this](bool) { redraw_lists(); };  // every refresh redraws the lists
  }
  void redraw_lists() {
    // Both sequences are rebuilt from empty on every refresh; without this the earlier entries
    // would stay and the row indexes would no longer match.
    c.send_area.out_seq = Json::array();
    c.inbox.in_items = Json::array();
    Json out_rows = Json::array(), in_rows = Json::array();
    for (const auto& it : store::list_items()) {
      // Items sent by the PC go to the send list and all others to the received list, including an
      // item with no sender, which reads as "".
      if (it.value("sender", "") == "电脑") {
        c.send_area.out_seq.push_back(Json{{"kind", it.value("kind", "file")}, {"item", it}});
        out_rows.push_back(Json{{"name", it.value("name", "")}});
      } else {
        c.inbox.in_items.push_back(it);
        in_rows.push_back(Json{{"name", it.value("name", "")}});
      }
    }
    c.send_area.out_rows->set(out_rows);
    c.inbox.in_rows->set(in_rows);
  }
};

class DropsWindow : public meridoka::testing::StoreTest {
 protected:
  std::string top;
  // The display is checked before anything is created. On a skip top stays empty, and TearDown,
  // which still runs, tests for that before destroying it.
  void SetUp() override {
    std::string why;
    if (!meridoka::testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    StoreTest::SetUp();
    base::set_clock_for_test(nullptr);  // the window's lists prune by the real time
    top = new_path(".", "drops");
    call({"toplevel", top, "-bg", BG});
    // The window starts at x = 420, so the press at (120, 115) in the drag test lands to its left,
    // on the source program's window.
    call({"wm", "geometry", top, "400x420+420+40"});
    Tk::pump(0.3);
  }
  void TearDown() override {
    // The drop registration is given up while its window still exists, before the destroy.
    platform::drop::unregister();
    if (!top.empty()) destroy(top);
    if (Tk::is_open()) Tk::update();
    StoreTest::TearDown();
  }
  // Handles events until pred holds or seconds pass.
  template <class P>
  bool pump_until(P pred, double seconds) {
    // Time is counted in pumped steps, not read from a clock: 5.0 seconds are about 100 passes,
    // and slow handlers make the real wait longer.
    for (double t = 0; t < seconds; t += 0.05) {
      if (pred()) return true;
      Tk::pump(0.05);
    }
    // One more check after the last pump catches a change that arrived in the final 0.05 s.
    return pred();
  }
  static bool has_flash(const Drawing& d, const std::string& text) {
    for (const auto& f : d.flashes) {
      if (f.text == text) return true;
    }
    return false;
  }
  // The result is in screen coordinates, as xdotool expects. The update comes first so that
  // pending layout is done before the position is read.
  std::pair<int, int> center(const std::string& w) {
    Tk::update();
    return {static_cast<int>(winfo_int("rootx", w) + winfo_int("width", w) / 2),
            static_cast<int>(winfo_int("rooty", w) + winfo_int("height", w) / 2)};
  }
  // Ends a modal dialog that xdotool failed to answer, so that a failure cannot hang the test.
  static void watchdog(window::WindowContext& c) {
    // Tk's own folder dialog and message box wait on these two variables; setting them ends the
    // wait as a cancel or a "no". The timer has to be set before the dialog opens, since the call
    // that opens it blocks.
    c.after(15000, [] {
      try_call({"set", "::tk::Priv(selectFilePath)", ""});
      try_call({"set", "::tk::Priv(button)", "no"});
    });
  }
  // The ✕ cell of a row list's row i.
  std::string close_cell(const RowList& l, std::size_t i) {
    // The cell is found by its text among the row's children. An empty result means there is none,
    // and callers must check it before measuring.
    for (const auto& k : to_strings(eval({"winfo", "children", l.rows.at(i).frame}))) {
      if (cget(k, "text") == "✕") return k;
    }
    return {};
  }
  // A drag from the source window's middle to (x, y), held there for hold seconds.
  int drag_to(int sx, int sy, int x, int y, double hold) {
    std::vector<std::string> a = {"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.3",
                                  "mousedown", "1", "sleep", "0.2"};
    // The pointer moves in 24 small steps so the target sees a moving drag, not a jump.
    // Multiplying before dividing keeps rounding from adding up: from 120 to 600 the first step is
    // 140 and the last is exactly 600.
    for (int i = 1; i <= 24; ++i) {
      a.insert(a.end(), {"mousemove", std::to_string(sx + (x - sx) * i / 24), std::to_string(sy + (y - sy) * i / 24),
                         "sleep", "0.04"});
    }
    a.insert(a.end(), {"sleep", std::to_string(hold), "mouseup", "1"});
    // The drag runs beside the test because this process must keep handling events to receive it.
    // The caller ends the process.
    return spawn_background(a);
  }
  fs::path drag_source_script() { return meridoka::testing::write_drag_source_script(tmp / "drag_source.tcl"); }
};

}  // namespace

TEST_F(DropsWindow, AddFolderThroughTkDialogPutsTheFilesInOrder) {
  fs::path pick = tmp / "pick";
  write_file(pick / "Trip" / "b.txt", "b");
  write_file(pick / "Trip" / "A.txt", "a");
  write_file(pick / "Trip" / "img" / "2.jpg", "2");
  write_file(pick / "Trip" / "img" / "10.jpg", "10");
  // Brackets and the dollar sign are special to Tcl, so this name shows that the path passes
  // through without being substituted.
  write_file(pick / "Trip" / "中文 [x] $y.txt", "z");
  Drawing d(top);
  d.c.last_dir = pick.string();
  // The dialog is modal: xdotool types the fixture path into it while add_folder waits; the
  // first Return enters the folder, the second chooses it.
  int pid = spawn_background({"xdotool", "search", "--sync", "--onlyvisible", "--classname", "__tk_choosedir", "windowfocus", "--sync",
                              "%1", "sleep", "0.5", "key", "ctrl+slash", "type", "--delay", "15",
                              "--args", "1", (pick / "Trip").string(), "key", "Return", "sleep", "0.6", "key", "Return"});
  ASSERT_GT(pid, 0);
  watchdog(d.c);
  add_folder(d.c);
  EXPECT_TRUE(pump_until([&] { return has_flash(d, "已把 5 个文件放进发送列表"); }, 8.0));
  meridoka::testing::end_process(pid);
  // The order is read from the saved state on disk, so the test also covers what was written
  // there. In the walk 10.jpg comes before 2.jpg, compared by character and not by number.
  Json doc = Json::parse(read_file(store::folders().STATE_FILE));
  std::vector<std::string> rels;
  for (const auto& it : doc["files"]) rels.push_back(it["rel"].get<std::string>());
  // Newest first: the walk's order reversed.
  EXPECT_EQ(rels, (std::vector<std::string>{"Trip/img/2.jpg", "Trip/img/10.jpg", "Trip/中文 [x] $y.txt", "Trip/b.txt",
                                            "Trip/A.txt"}));
  EXPECT_EQ(d.c.last_dir, pick.string()) << "the next dialog opens one level above";
}

TEST_F(DropsWindow, ADropFromAnotherProgramArrivesWithItsExactPathAndLightsTheFrame) {
  fs::path file = tmp / "pc" / "中文 空格.txt";
  write_file(file, "drop me");
  // This folder is dragged along with the file but is empty, so the drop still counts one file and
  // adds one item.
  fs::create_directories(tmp / "pc" / "一个 文件夹");
  fs::path second = tmp / "pc" / "second [2] $x.txt";
  write_file(second, "again");
  fs::path script = drag_source_script();

  // Held by pointer so that the redraw below can replace the whole drawing without moving a live
  // one.
  auto d = std::make_unique<Drawing>(top);
  ASSERT_TRUE(_ole_drop_target(d->c));
  pump_drops(d->c);
  int src = spawn_background({"wish", script.string(), file.string(), (tmp / "pc" / "一个 文件夹").string()});
  ASSERT_GT(src, 0);
  Tk::pump(1.5);
  auto [x, y] = center(d->c.send_area.drop);
  // The 1.6 s hold keeps the button down long enough to check the lit colour and take the
  // screenshot before the drop.
  int drag = drag_to(120, 115, x, y, 1.6);
  EXPECT_TRUE(pump_until([&] { return d->c.send_area.drop_hot.drag; }, 5.0)) << "the drag lights the drop area";
  Tk::pump(0.3);
  EXPECT_EQ(cget(d->c.send_area.drop, "bg"), std::string(TEAL));
  fs::path shot = meridoka::testing::artifacts_dir() / "drops_lit_frame.png";
  // Tk gives the frame's window id as hexadecimal text, hence base 16.
  EXPECT_TRUE(meridoka::testing::screenshot_png(std::strtoul(call({"wm", "frame", top}).c_str(), nullptr, 16), shot));
  EXPECT_TRUE(pump_until([&] { return has_flash(*d, "已把 1 个文件放进发送列表"); }, 6.0));
  EXPECT_TRUE(pump_until([&] { return !d->c.send_area.drop_hot.drag; }, 2.0));
  meridoka::testing::end_process(drag);
  auto items = store::list_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["src"].get<std::string>(), file.string());
  EXPECT_EQ(items[0]["name"].get<std::string>(), "中文 空格.txt");

  // A redraw (as after a language switch): the old drawing is revoked, a new one registers.
  drop_revoke(d->c);
  // Timers of the old drawing are cancelled before its widgets are destroyed and its context is
  // freed by the assignment below; one firing later would work on both.
  d->c.timers.cancel_all();
  for (const auto& k : to_strings(eval({"winfo", "children", top}))) destroy(k);
  d = std::make_unique<Drawing>(top);
  ASSERT_TRUE(_ole_drop_target(d->c));
  pump_drops(d->c);
  meridoka::testing::end_process(src);
  src = spawn_background({"wish", script.string(), second.string()});
  Tk::pump(1.5);
  std::tie(x, y) = center(d->c.send_area.drop);
  drag = drag_to(120, 115, x, y, 0.6);
  // The new drawing starts with no messages, so this text can only come from the second drop.
  EXPECT_TRUE(pump_until([&] { return has_flash(*d, "已把 1 个文件放进发送列表"); }, 8.0));
  meridoka::testing::end_process(drag);
  meridoka::testing::end_process(src);
  items = store::list_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["src"].get<std::string>(), second.string());
}

TEST_F(DropsWindow, CloseCellsWithdrawASendAndDeleteAReceivedCopy) {
  fs::path pc = tmp / "pc" / "mine.txt";
  write_file(pc, "my own file");
  write_file(store::folders().RECV / "from phone.jpg", "phone bytes");
  // The timestamp is the current time because the lists prune by it; an old one could drop the
  // item before the test clicks its row.
  store::add_item(Json{{"id", "aaaaaaaaaaa1"}, {"kind", "file"}, {"stored", "from phone.jpg"}, {"name", "from phone.jpg"},
                       {"size", 11}, {"sender", "手机"}, {"dev", "Pixel"}, {"ts", base::now()}});
  Drawing d(top);
  // Called on the Tk thread, this sends at once: the row is already in out_seq on return, with no
  // events handled in between.
  send_files(d.c, Json::array({pc.string()}));
  ASSERT_EQ(d.c.send_area.out_seq.size(), 1u);
  ASSERT_EQ(d.c.inbox.in_items.size(), 1u);
  Tk::pump(0.3);

  struct Case {
    const char* title;  // the question's title
    RowList* list;
  } cases[] = {{"从发送列表移除", d.c.send_area.out_rows.get()}, {"删除记录", d.c.inbox.in_rows.get()}};
  for (const auto& cs : cases) {
    std::string cell = close_cell(*cs.list, 0);
    ASSERT_FALSE(cell.empty()) << cs.title;
    auto [x, y] = center(cell);
    // The answering program starts before the click and waits for the question to appear, because
    // the click's handler blocks in the modal box. The case's title serves only the failure
    // messages.
    int yes = spawn_background({"xdotool", "search", "--sync", "--onlyvisible", "--classname", "__tk__messagebox", "windowfocus",
                                "--sync", "%1", "sleep", "0.3", "key", "Return"});
    watchdog(d.c);
    ASSERT_EQ(run_pumping({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    EXPECT_TRUE(pump_until([&] { return cs.list->size() == 0; }, 8.0)) << cs.title;
    meridoka::testing::end_process(yes);
  }
  EXPECT_TRUE(store::list_items().empty());
  EXPECT_EQ(read_file(pc), "my own file") << "the PC's file is untouched";
  EXPECT_FALSE(fs::exists(store::folders().RECV / "from phone.jpg")) << "the received copy is gone";
}

TEST_F(DropsWindow, OpenFolderStartsTheDesktopOpenerWithTheReceivedFolder) {
  fs::path bin = tmp / "bin", record = tmp / "xdg-open.args";
  // The stub writes each argument on its own line, so the comparison below also proves that the
  // folder was the only argument.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  // The stub's folder goes first in PATH so that it is found before a real opener.
  env.set("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));
  Drawing d(top);
  open_folder(d.c);
  // The shell creates the record file before printf writes to it, so existence alone could give an
  // empty read.
  EXPECT_TRUE(pump_until([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 5.0));
  EXPECT_EQ(read_file(record), store::folders().RECV.string() + "\n");
}

TEST_F(DropsWindow, SendFilesOnAWorkerThreadOnlyQueuesAndThePumpSends) {
  fs::path f = tmp / "pc" / "from a worker.txt";
  write_file(f, "w");
  Drawing d(top);
  pump_drops(d.c);
  // The join ends the worker before this thread handles any event, so the check that follows sees
  // the state with the files queued and not yet sent.
  std::thread([&] { send_files(d.c, Json::array({f.string()})); }).join();
  EXPECT_TRUE(d.flashes.empty()) << "nothing is shown from the worker";
  EXPECT_TRUE(pump_until([&] { return has_flash(d, "已把 1 个文件放进发送列表"); }, 3.0));
  auto items = store::list_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["src"].get<std::string>(), f.string());
}
