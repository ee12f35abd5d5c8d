// The refresh pass over the real store: what it draws and when, finished sends leaving the
// list with their notice, failures of a renderer, the status row and the QR card's fold.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backend/phones/pairing.h"
#include "backend/phones/status.h"
#include "backend/store/marks.h"
#include "backend/store/outbox.h"
#include "backend/store/progress.h"
#include "backend/store/state.h"
#include "backend/app/load.h"
#include "backend/phones/status.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "desktop/toolkit/style.h"
#include "desktop/window/hooks.h"
#include "desktop/window/live_texts.h"
#include "tests/support/fake_actions.h"
#include "tests/support/test_env.h"
#include "tests/support/test_view.h"
#include "tests/window/live_window.h"

namespace meridoka::window {
namespace {

using testing::write_file;

struct RefreshLoop : testing::LiveWindowTest {
  int outs = 0, inboxes = 0, risky = 0;
  std::filesystem::path files;

  void SetUp() override {
    testing::LiveWindowTest::SetUp();
    if (IsSkipped()) return;
    base::set_log_dir(store::folders().DATA);
    phones::status().reset();
    files = root.path() / "pc";
    auto& view = testing::view_of(c());
    auto out = view.on_render_out;
    view.on_render_out = [this, out](const Json& o, const Json& t) { ++outs, out(o, t); };
    auto in = view.on_render_inbox;
    view.on_render_inbox = [this, in](const Json& i) { ++inboxes, in(i); };
    testing::fake_of(c()).on_check_risky = [this](const Json&) { ++risky; };
  }
  void TearDown() override {
    phones::status().reset();
    testing::LiveWindowTest::TearDown();
  }
  // A PC file offered to the phones (to: the phones it is addressed to).
  std::string offer(const std::string& name, std::size_t size, Json to = nullptr) {
    auto p = files / name;
    write_file(p, std::string(size, 'x'));
    Json added = store::add_outbox(Json::array({p.string()}));
    std::string id = added[0]["id"];
    if (!to.is_null()) store::update_item(id, Json{{"to", to}, {"got_dev", Json::object()}, {"dropped_dev", Json::object()}});
    return id;
  }
  std::string phone_text(const std::string& text) { return (*store::add_text(text, "手机", "", "Pixel"))["id"]; }
  std::string app_log() {
    std::ifstream f(store::folders().DATA / "app.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST_F(RefreshLoop, FirstPassDrawsAnUnchangedOneDrawsNothing) {
  offer("a.txt", 10);
  phone_text("hello");
  tick(c(), true);
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(inboxes, 1);
  EXPECT_EQ(risky, 1);
  EXPECT_EQ(text_of(c().send_area.drop_title), "待发送 · 1\u00A0个文件 · 共 10\u00A0B");
  EXPECT_EQ(text_of(c().inbox.in_cnt), "");  // received texts alone give no count
  EXPECT_EQ(c().inbox.in_items.size(), 1u);
  tick(c(), true);
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(inboxes, 1);
  EXPECT_EQ(risky, 1);
  force_refresh(c());
  EXPECT_EQ(outs, 2);
}

TEST_F(RefreshLoop, ADeliveryMarkAloneDoesNotRedrawARemovalWithItsNoticeDoes) {
  std::string id = offer("report-for-the-meeting-x.pdf", 100, Json::array({"phonea", "phoneb"}));
  tick(c(), true);
  ASSERT_EQ(outs, 1);
  // One of two addressed phones has it: the send waits, and nothing is drawn again.
  store::mark_item_state(id, "got", "phonea", "127.0.0.2");
  tick(c(), true);
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(store::list_items().size(), 1u);
  // The other drops it: finished (one got it), removed and announced in the same pass.
  store::mark_item_state(id, "dropped", "phoneb", "127.0.0.2");
  tick(c(), true);
  EXPECT_EQ(outs, 2);
  EXPECT_TRUE(store::list_items().empty());
  EXPECT_EQ(flash_text(c()), "「report-for-the-meet…」已完成传送");
  EXPECT_EQ(text_of(c().send_area.drop_sub), "「report-for-the-meet…」已完成传送");
  EXPECT_EQ(toolkit::cget(c().send_area.drop_sub, "fg"), toolkit::OK);
  EXPECT_EQ(c().send_area.drop_n, 0);
}

// The window does not read an unchanged list anew on each pass, yet what changes on disk under
// it shows within about a second, and a change of the list itself at the next pass.
TEST_F(RefreshLoop, FilesGrownOrDeletedOnDiskShowWithinASecondAnArrivalAtTheNextPass) {
  auto received = [](const char* id, const char* name, std::size_t size) {
    write_file(store::folders().RECV / name, std::string(size, 'r'));
    store::add_item(Json{{"id", id}, {"kind", "file"}, {"name", name}, {"stored", name}, {"size", size},
                         {"sender", "手机"}, {"dev", "Pixel"}, {"ts", base::now()}, {"got", 0}});
  };
  received("aaaaaaaaaab1", "goes.bin", 5);
  received("aaaaaaaaaab2", "grows.bin", 10);
  tick(c(), true);
  EXPECT_EQ(text_of(c().inbox.in_cnt), inbox_count_text(2, 15, 0));
  ASSERT_EQ(inboxes, 1);

  phone_text("just arrived");
  tick(c(), true);
  EXPECT_EQ(inboxes, 2);
  ASSERT_EQ(c().inbox.in_items.size(), 3u);
  EXPECT_EQ(c().inbox.in_items[0]["kind"], "text");
  tick(c(), true);
  EXPECT_EQ(inboxes, 2);

  write_file(store::folders().RECV / "grows.bin", std::string(4000, 'r'));
  std::filesystem::remove(store::folders().RECV / "goes.bin");
  const double until = base::monotonic() + 2.5;
  while (text_of(c().inbox.in_cnt) != inbox_count_text(1, 4000, 0) && base::monotonic() < until) {
    toolkit::Tk::pump(0.1);
    tick(c(), true);
  }
  EXPECT_EQ(text_of(c().inbox.in_cnt), inbox_count_text(1, 4000, 0));
  ASSERT_EQ(c().inbox.in_items.size(), 2u);
  EXPECT_EQ(c().inbox.in_items[1]["name"], "grows.bin");
  EXPECT_EQ(c().inbox.in_items[1]["size"], 4000);
  EXPECT_EQ(inboxes, 3);  // both changes in one drawing
}

// A send that finishes while nothing else changes is cleared at the next pass, after passes that
// found the list unchanged; the pass after the clearing draws nothing more.
TEST_F(RefreshLoop, ASendFinishingAfterQuietPassesIsClearedAtTheNextPass) {
  std::string id = offer("quiet.txt", 3);
  for (int i = 0; i < 3; ++i) tick(c(), true);
  ASSERT_EQ(outs, 1);
  store::mark_item_state(id, "got", "", "127.0.0.2");
  tick(c(), true);
  EXPECT_EQ(outs, 2);
  EXPECT_TRUE(store::list_items().empty());
  EXPECT_EQ(flash_text(c()), "「quiet.txt」已完成传送");
  tick(c(), true);
  tick(c(), true);
  EXPECT_EQ(outs, 2);
  EXPECT_EQ(flash_text(c()), "「quiet.txt」已完成传送");
}

TEST_F(RefreshLoop, FinishedAndCancelledInOnePassGiveOneCombinedNotice) {
  std::vector<std::string> ids;
  for (const char* n : {"1.bin", "2.bin", "3.bin", "4.bin"}) ids.push_back(offer(n, 5));
  store::add_text("a PC text", "电脑");
  tick(c(), true);
  for (int i = 0; i < 3; ++i) store::mark_item_state(ids[i], "got", "", "127.0.0.2");
  store::mark_item_state(ids[3], "dropped", "", "127.0.0.2");
  tick(c(), true);
  EXPECT_EQ(flash_text(c()), "3 个文件已完成传送，1 个被手机端取消下载");
  // The PC's text stays: texts are not cleared by the loop.
  Json left = store::list_items();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["kind"], "text");
  EXPECT_EQ(text_of(c().send_area.out_cnt), "1 条文字");
}

TEST_F(RefreshLoop, AFailedRendererIsRetriedOnTheNextPass) {
  phone_text("one");
  auto& view = testing::view_of(c());
  auto real = view.on_render_inbox;
  bool fail = true;
  view.on_render_inbox = [&](const Json& i) {
    if (fail) throw std::runtime_error("inbox broke");
    real(i);
  };
  tick(c(), true);
  EXPECT_NE(app_log().find("tick err: std::runtime_error: inbox broke"), std::string::npos) << app_log();
  EXPECT_TRUE(c().shown.is_null());
  fail = false;
  tick(c(), true);  // nothing changed in the store, yet the lists are drawn
  EXPECT_EQ(c().inbox.in_items.size(), 1u);
  EXPECT_FALSE(c().shown.is_null());
}

TEST_F(RefreshLoop, UploadsInProgressAreCountedAndRedrawnAsBytesArrive) {
  phone_text("t");
  store::_up_begin("up1", "movie.mp4", 1000, "手机", 500, "Pixel");
  tick(c(), true);
  EXPECT_EQ(text_of(c().inbox.in_cnt), "传送中 1\u00A0个 · 1\u00A0个文件 · 0\u00A0B");
  ASSERT_EQ(c().inbox.in_rows->texts.size(), 2u);
  EXPECT_EQ(c().inbox.in_items[0]["receiving"], true);
  store::_up_step("up1", 750);
  tick(c(), true);
  EXPECT_EQ(inboxes, 2);
  store::_up_end("up1");
  tick(c(), true);
  EXPECT_EQ(text_of(c().inbox.in_cnt), "");
}

TEST_F(RefreshLoop, StatusRowAndTheQrCardsFoldAtFirstContact) {
  tick(c(), true);
  EXPECT_EQ(text_of(c().status.stat_lbl), "等待手机扫码连接…");
  EXPECT_FALSE(c().qr_card.qr_state.collapsed);
  EXPECT_TRUE(mapped(c().qr_card.qr_holder));
  phones::status().admitted("127.0.0.2", base::now() - 1);
  tick(c(), true);
  EXPECT_EQ(text_of(c().status.stat_lbl), "手机已连接");
  EXPECT_EQ(toolkit::call({c().status.dot, "itemcget", c().status.dot_id, "-fill"}), toolkit::OK);
  EXPECT_TRUE(c().qr_card.qr_state.collapsed);
  EXPECT_FALSE(mapped(c().qr_card.qr_holder));
  EXPECT_EQ(text_of(c().qr_card.qr_bar), "显示二维码和蓝牙 ▾");
  // Unfolded by hand, the card stays open.
  toggle_qr(c());
  tick(c(), true);
  EXPECT_TRUE(mapped(c().qr_card.qr_holder));
  EXPECT_TRUE(c().qr_card.qr_state.manual);
  // The backup code, while no phone is connected; a renewed code shows at the next pass.
  phones::status().reset();
  auto spaced = [](const std::string& code) {
    std::string out;
    for (char ch : code) out += out.empty() ? std::string(1, ch) : std::string(" ") + ch;
    return out;
  };
  toggle_code(c().status);
  EXPECT_EQ(text_of(c().status.code_lbl), "备用码  " + spaced(phones::current_code()));
  tick(c(), true);
  EXPECT_NE(text_of(c().status.stat_lbl).find("输入备用码"), std::string::npos);
  const std::string fresh = phones::renew_code();
  EXPECT_NE(text_of(c().status.code_lbl), "备用码  " + spaced(fresh));
  tick(c(), true);
  EXPECT_EQ(text_of(c().status.code_lbl), "备用码  " + spaced(fresh));
  toggle_code(c().status);
  EXPECT_EQ(text_of(c().status.code_lbl), "备用码 ›");
  // Renewed while folded, the code shows when the user opens it.
  const std::string third = phones::renew_code();
  tick(c(), true);
  EXPECT_EQ(text_of(c().status.code_lbl), "备用码 ›");
  toggle_code(c().status);
  EXPECT_EQ(text_of(c().status.code_lbl), "备用码  " + spaced(third));
  toggle_code(c().status);
}

TEST_F(RefreshLoop, AnotherCopysShowRequestRaisesTheWindowOnce) {
  int asked = 1, undocked = 0;
  testing::fake_of(c()).on_reveal_take = [&] { return asked-- > 0; };
  // Each pass starts with the window docked where it is; a pass that undocks clears the record.
  const Json here{{"x", toolkit::winfo_int("rootx", top)}, {"y", toolkit::winfo_int("rooty", top)}};
  auto pass = [&] {
    root_attrs()._qw_dock = here;
    tick(c(), true);
    if (root_attrs()._qw_dock.is_null()) ++undocked;
    root_attrs()._qw_dock = nullptr;
  };
  toolkit::call({"wm", "withdraw", top});
  toolkit::Tk::update();
  std::size_t timers = c().timers.pending();
  pass();
  toolkit::Tk::update();
  EXPECT_EQ(undocked, 1);
  EXPECT_EQ(toolkit::call({"wm", "state", top}), "normal");
  EXPECT_EQ(c().timers.pending(), timers + 1);  // on top until this one ends it
  pass();  // the request was taken: a second pass does not undock again
  EXPECT_EQ(undocked, 1);
  toolkit::Tk::pump(1.8);
  EXPECT_EQ(c().timers.pending(), timers);
}

TEST_F(RefreshLoop, TheLoopReschedulesItselfOnce) {
  tick(c(), false);
  EXPECT_EQ(c().timers.pending(), 1u);
  force_refresh(c());  // passes in between do not add a timer
  EXPECT_EQ(c().timers.pending(), 1u);
  int before = outs;
  force_refresh(c());
  EXPECT_EQ(outs, before + 1);
  toolkit::Tk::pump(1.0);
  EXPECT_EQ(c().timers.pending(), 1u);
}

TEST_F(RefreshLoop, ANoticeRunsOutAndItsTimerRedraws) {
  offer("keep.txt", 1);
  tick(c(), true);
  set_flash(c(), "短通知", std::string(toolkit::WARN), 0.2);
  tick(c(), true);
  EXPECT_EQ(text_of(c().send_area.drop_sub), "短通知");
  EXPECT_EQ(toolkit::cget(c().send_area.drop_sub, "fg"), toolkit::WARN);
  toolkit::Tk::pump(0.5);  // the notice's own timer clears it and forces a pass
  EXPECT_EQ(c().flash.text, "");
  EXPECT_EQ(text_of(c().send_area.drop_sub), "点文件名可预览 · 点行尾 ✕ 从列表移除 · 右上「清空」可批量删除");
}

}  // namespace
}  // namespace meridoka::window
