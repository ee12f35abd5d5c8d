// The inbox list, its fold and delete-all button, the new-item lamp, and the send list's
// states as the window shows them.
#include <gtest/gtest.h>

#include "desktop/toolkit/style.h"
#include "tests/window/live_window.h"

namespace meridoka::window {
namespace {

struct Inbox : testing::LiveWindowTest {
  std::vector<int> fits;
  void SetUp() override {
    testing::LiveWindowTest::SetUp();
    if (IsSkipped()) return;
    testing::view_of(c()).on_window_fit = [this](int n) { fits.push_back(n); };
  }
  static Json entry(const std::string& id, bool receiving = false) {
    if (receiving) return Json{{"id", id}, {"name", id + ".bin"}, {"size", 100}, {"done", 50}, {"receiving", true}};
    return Json{{"id", id}, {"kind", "file"}, {"name", id + ".bin"}, {"size", 10}, {"sender", "手机"}};
  }
  std::string fill_of(int part) {
    return toolkit::call({c().inbox.bulb, "itemcget", c().inbox.bulb_parts[part], "-fill"});
  }
};

TEST_F(Inbox, PlaceholderAndRowCounts) {
  render_inbox(c(), Json::array());
  EXPECT_TRUE(c().inbox.in_items.empty());
  ASSERT_EQ(c().inbox.in_rows->texts.size(), 1u);
  EXPECT_EQ(fits.back(), 1);
  Json seven = Json::array();
  for (int i = 0; i < 7; ++i) seven.push_back(entry("e" + std::to_string(i)));
  render_inbox(c(), seven);
  EXPECT_EQ(c().inbox.in_items.size(), 7u);
  EXPECT_EQ(c().inbox.in_rows->max_rows, 5);
  EXPECT_EQ(fits.back(), 5);
}

TEST_F(Inbox, AnAdvancingUploadChangesItsRowInPlace) {
  Json list = Json::array({entry("u", true), entry("a"), entry("b")});
  render_inbox(c(), list);
  const std::string frame = c().inbox.in_rows->rows[0].frame, other = c().inbox.in_rows->rows[2].frame;
  EXPECT_EQ(toolkit::cget(c().inbox.in_rows->rows[0].status, "text"), "████░░░░ 50%");
  list[0]["done"] = 75;
  render_inbox(c(), list);
  EXPECT_EQ(c().inbox.in_rows->rows[0].frame, frame);  // the same widgets, new text
  EXPECT_EQ(toolkit::cget(c().inbox.in_rows->rows[0].status, "text"), "██████░░ 75%");
  EXPECT_NE(c().inbox.in_rows->texts[0].find("75%"), std::string::npos);
  // The upload finishes: its row gains a ✕ and clicks, so that row alone is built anew.
  list[0] = entry("u");
  render_inbox(c(), list);
  EXPECT_NE(c().inbox.in_rows->rows[0].frame, frame);
  EXPECT_EQ(c().inbox.in_rows->rows[2].frame, other);
  EXPECT_EQ(toolkit::cget(c().inbox.in_rows->rows[0].status, "text"), "✓ 已送到");
  // Rows set by someone else meanwhile are shown right all the same.
  c().inbox.in_rows->set(Json::array({Json{{"name", "x"}}, Json{{"name", "y"}}, Json{{"name", "z"}}}));
  render_inbox(c(), list);
  EXPECT_EQ(toolkit::cget(c().inbox.in_rows->rows[1].name, "text"), "▫ a.bin");
}

TEST_F(Inbox, DeleteAllOnlyWhileUnfoldedWithAFinishedEntry) {
  const std::string del = c().inbox.in_del_all->path();
  render_inbox(c(), Json::array({entry("u", true)}));
  toggle_inbox(c());
  EXPECT_TRUE(c().inbox.in_fold);
  EXPECT_TRUE(mapped(c().inbox.in_wrap));
  EXPECT_EQ(text_of(c().inbox.in_arrow), "▾");
  EXPECT_FALSE(mapped(del));  // uploads in progress alone
  render_inbox(c(), Json::array({entry("u", true), entry("a")}));
  EXPECT_TRUE(mapped(del));
  toggle_inbox(c());
  EXPECT_FALSE(mapped(del));
  EXPECT_FALSE(mapped(c().inbox.in_wrap));
  EXPECT_EQ(text_of(c().inbox.in_arrow), "▸");
}

TEST_F(Inbox, UnfoldingFoldsTheQrCardUnlessSetByHand) {
  toggle_inbox(c());
  EXPECT_TRUE(c().qr_card.qr_state.collapsed);
  toggle_inbox(c());
  toggle_qr(c());  // shown again, by hand
  toggle_inbox(c());
  EXPECT_FALSE(c().qr_card.qr_state.collapsed);
}

TEST_F(Inbox, LampStartsForNewArrivalsOnlyAndBlinksUntilTheInboxIsOpened) {
  render_inbox(c(), Json::array({entry("old")}));
  EXPECT_FALSE(c().inbox.bulb_state.on);  // present at the first drawing: not new
  EXPECT_FALSE(mapped(c().inbox.bulb));
  render_inbox(c(), Json::array({entry("up", true), entry("old")}));
  EXPECT_FALSE(c().inbox.bulb_state.on);  // an upload in progress is not an arrival
  // The upload finishes: its id comes back as a finished entry.
  render_inbox(c(), Json::array({entry("up"), entry("old")}));
  ASSERT_TRUE(c().inbox.bulb_state.on);
  EXPECT_TRUE(mapped(c().inbox.bulb));
  EXPECT_EQ(fill_of(0), c().BULB_ON);
  std::size_t timers = c().timers.pending();
  bulb_start(c());  // already running: no second timer
  EXPECT_EQ(c().timers.pending(), timers);
  toolkit::Tk::pump(0.3);
  EXPECT_FALSE(c().inbox.bulb_state.lit);
  EXPECT_EQ(fill_of(3), toolkit::BG);
  toolkit::Tk::pump(0.25);
  EXPECT_TRUE(c().inbox.bulb_state.lit);
  // The same ids again start nothing new; opening the inbox stops the lamp.
  render_inbox(c(), Json::array({entry("up"), entry("old")}));
  toggle_inbox(c());
  EXPECT_FALSE(c().inbox.bulb_state.on);
  EXPECT_FALSE(c().inbox.bulb_state.job);
  EXPECT_FALSE(mapped(c().inbox.bulb));
  bulb_stop(c());  // stopping a stopped lamp is harmless
  bulb_start(c());
  EXPECT_EQ(fill_of(1), c().BULB_ON);
}

TEST_F(Inbox, SendListStatesAndTheRearmRedrawKeepsTexts) {
  Json files = Json::array(), texts = Json::array();
  for (int i = 0; i < 4; ++i) files.push_back(Json{{"id", "f" + std::to_string(i)}, {"kind", "file"}, {"name", "f.bin"}, {"size", 1024}});
  for (int i = 0; i < 2; ++i) texts.push_back(Json{{"id", "t" + std::to_string(i)}, {"kind", "text"}, {"text", "hi"}});
  render_out(c(), files, texts);
  EXPECT_EQ(c().send_area.drop_n, 6);
  EXPECT_EQ(c().send_area.out_seq.size(), 6u);
  EXPECT_EQ(c().send_area.out_seq[4]["kind"], "text");
  EXPECT_EQ(text_of(c().send_area.drop_title), "待发送 · 4\u00A0个文件 · 共 4.0\u00A0KB · 2\u00A0条文字");
  EXPECT_NE(text_of(c().send_area.drop_sub).find("超过 5 个可下拉查看"), std::string::npos);
  // The drop target's re-arm draws from the cache alone: the texts stay listed.
  render_out(c(), c().send_area.out_cache);
  EXPECT_EQ(c().send_area.drop_n, 6);
  EXPECT_EQ(c().send_area.out_rows->texts.size(), 6u);
  // Texts only: no title; three of them and no notice: no sub line.
  render_out(c(), Json::array(), Json::array({texts[0], texts[1], texts[0]}));
  EXPECT_FALSE(mapped(c().send_area.drop_title));
  EXPECT_FALSE(mapped(c().send_area.drop_sub));
  // Empty: the drop prompt is back as the first line, the hint below it.
  render_out(c(), Json::array(), Json::array());
  EXPECT_EQ(c().send_area.drop_n, 0);
  EXPECT_TRUE(c().send_area.out_seq.empty());
  EXPECT_FALSE(mapped(c().send_area.out_row));
  EXPECT_EQ(toolkit::to_strings(toolkit::eval({"pack", "slaves", c().send_area.drop_inner})).front(), c().send_area.drop_title);
  EXPECT_EQ(text_of(c().send_area.drop_title), "把文件拖到这里，或用下面的输入框打字发送");
  EXPECT_EQ(text_of(c().send_area.drop_sub), "支持一次拖入多个文件 · 放进来的文件手机上会列出来等下载");
  c().elevated = true;
  render_out(c(), Json::array(), Json::array());
  EXPECT_EQ(toolkit::cget(c().send_area.drop_title, "fg"), toolkit::WARN);
}

TEST_F(Inbox, DeviceLabelIsWrittenOnlyWhenItChanges) {
  int calls = 0;
  std::pair<std::string, std::string> state{"Pixel", std::string(toolkit::INK)};
  // The label's state as the test says it (counted), in place of the phones'.
  auto update = [&] { ++calls, update_dev_label(c().header, state); };
  toolkit::configure(c().header.dev_lbl, {{"text", "touched"}});
  update();
  EXPECT_EQ(text_of(c().header.dev_lbl), "Pixel");
  toolkit::configure(c().header.dev_lbl, {{"text", "touched"}});
  for (int i = 0; i < 10; ++i) update();
  EXPECT_EQ(text_of(c().header.dev_lbl), "touched");  // unchanged state: the label is left alone
  state = {"群发模式", std::string(toolkit::TEAL)};
  update();
  EXPECT_EQ(text_of(c().header.dev_lbl), "群发模式");
  EXPECT_EQ(toolkit::cget(c().header.dev_lbl, "fg"), toolkit::TEAL);
}

}  // namespace
}  // namespace meridoka::window
