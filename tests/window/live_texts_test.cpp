// Progress texts, counts, notices, the connection status and the rows of both lists.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json.h"
#include "desktop/toolkit/style.h"
#include "desktop/window/conn_status.h"
#include "desktop/window/list_rows.h"
#include "desktop/window/live_texts.h"
#include "tests/window/live_fixture.h"

namespace meridoka::window {
namespace {

using Live = testing::LangTest;

// The percentage is cut, not rounded, and capped at 100: 199 of 200 gives 99%, 250 of 100 gives
// 100%. The eight cells are rounded on their own, so 99% already fills the bar and 1% fills none.
// Below a whole percent (9 of 1000), or with a size that is zero, missing or not a number, the
// waiting text stands instead.
TEST_F(Live, ProgressTexts) {
  struct Case {
    const char* entry;
    const char* want;
  } cases[] = {
      {R"({"size": 0, "done": 5})", "待传送"},
      {R"({"size": 100})", "待传送"},
      {R"({"size": 1000, "done": 9})", "待传送"},
      {R"({"size": 100, "done": 50})", "████░░░░ 50%"},
      {R"({"size": 100, "done": 250})", "████████ 100%"},
      {R"({"size": 200, "done": 199})", "████████ 99%"},
      {R"({"size": 1000, "done": 10})", "░░░░░░░░ 1%"},
      {R"({"size": "big", "done": 3})", "待传送"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(Json::parse(c.entry)), c.want) << c.entry;
}

// The arguments are the file count, their bytes and the uploads in progress. The progress part is
// left out at zero, and all zeros give an empty label.
TEST_F(Live, InboxCounts) {
  EXPECT_EQ(inbox_count_text(3, 1536, 1), "传送中 1\u00A0个 · 3\u00A0个文件 · 1.5\u00A0KB");
  EXPECT_EQ(inbox_count_text(1, 0, 1), "传送中 1\u00A0个 · 1\u00A0个文件 · 0\u00A0B");
  EXPECT_EQ(inbox_count_text(0, 0, 0), "");
  EXPECT_EQ(inbox_count_text(2, 2048, 0), "2\u00A0个文件 · 2.0\u00A0KB");
  EXPECT_EQ(out_count_text(0), "");
  EXPECT_EQ(out_count_text(2), "2 条文字");
}

TEST_F(Live, PlaceholdersAreFilledAfterTranslation) {
  load_lang("en");
  EXPECT_EQ(out_count_text(1), "1 text message");
  // The name itself holds a placeholder and must come through untouched: values are put in after
  // the translation lookup and are not scanned again.
  EXPECT_EQ(tfill("「{name}」已完成传送", {{"name", "{n}.txt"}}), "\"{n}.txt\" has been delivered");
}

TEST_F(Live, FinishNotices) {
  // With nothing finished and nothing cancelled there is no notice at all, so callers must test
  // the result before reading it.
  auto n = finish_notice({}, {});
  EXPECT_FALSE(n);
  n = finish_notice({"abcdefghijklmnopqrstuvwxy"}, {});  // 25 characters
  ASSERT_TRUE(n);
  // A name over the limit keeps 19 characters and an ellipsis, 20 in all.
  EXPECT_EQ(n->text, "「abcdefghijklmnopqrs…」已完成传送");
  EXPECT_EQ(n->color, toolkit::OK);
  n = finish_notice({"a", "b", "c"}, {});
  EXPECT_EQ(n->text, "3 个文件已完成传送");
  n = finish_notice({}, {"x.bin"});
  EXPECT_EQ(n->text, "「x.bin」已被手机端取消下载");
  EXPECT_EQ(n->color, toolkit::MUTED);
  n = finish_notice({}, {"x", "y"});
  EXPECT_EQ(n->text, "2 个文件被手机端取消下载");
  // Both outcomes in one pass: one notice that tells both.
  n = finish_notice({"a", "b", "c"}, {"d"});
  EXPECT_EQ(n->text, "3 个文件已完成传送，1 个被手机端取消下载");
  // A mixed notice takes the colour of the delivered files, not the muted one of the cancelled.
  EXPECT_EQ(n->color, toolkit::OK);
}

TEST_F(Live, ConnectionStatusAtAGivenTime) {
  const double now = 1'800'000'000.0;
  // The hook refers to the local variable, so it must not outlive this body; the fixture's
  // TearDown removes it.
  base::set_clock_for_test([&] { return now; });
  const std::string ok(toolkit::OK), muted(toolkit::MUTED), idle(DOT_IDLE);
  struct Case {
    double last_ts;
    std::int64_t hits;
    bool code_open;
    StatusView want;
  } cases[] = {
      {0, 0, false, {idle, "等待手机扫码连接…", muted}},
      {now - 9.9, 3, false, {ok, "手机已连接", ok}},
      {now - 9.9, 3, true, {ok, "手机已连接", ok}},
      {now - 10.0, 3, false, {idle, "已连接过（刚刚）", muted}},
      {now - 59, 3, false, {idle, "已连接过（刚刚）", muted}},
      {now - 120, 3, false, {idle, "已连接过（2 分钟前）", muted}},
      {now - 30, 3, true, {idle, "手机访问 192.168.1.20:8766 输入备用码", muted}},
      {0, 0, true, {idle, "手机访问 192.168.1.20:8766 输入备用码", muted}},
  };
  // Connected means last seen less than 10 seconds ago: 9.9 still counts, 10.0 does not. That wins
  // over an open backup code, which in turn replaces both idle texts with the address to visit.
  // Otherwise an age of 59 seconds reads as just now and 120 as 2 minutes.
  for (const auto& c : cases) {
    EXPECT_EQ(status_view(c.last_ts, c.hits, c.code_open, now, "192.168.1.20", 8766), c.want)
        << now - c.last_ts << " " << c.hits << " " << c.code_open;
  }
}

TEST_F(Live, SendListRows) {
  Json f = out_file_row(Json::parse(R"({"name": "a.txt", "rel": "Trip/2024/very-long-folder-name/a.txt", "size": 1536})"));
  // The relative path is shown in preference to the bare name, cut to 23 characters and an
  // ellipsis.
  EXPECT_EQ(f["name"], "Trip/2024/very-long-fol…");
  EXPECT_EQ(f["meta"], "1.5 KB");
  EXPECT_EQ(f["status"], "待下载");
  EXPECT_EQ(f["color"], toolkit::INK);
  EXPECT_FALSE(f.contains("close"));
  f = out_file_row(Json::parse(R"({"name": "zero.bin"})"));
  EXPECT_EQ(f["name"], "zero.bin");
  EXPECT_EQ(f["meta"], "0 B");
  Json t = out_text_row(Json::parse(R"({"text": "one\r\ntwo and more words here"})"));
  // The carriage return and the line feed each become a space, hence the two spaces, and the cut
  // at 19 characters plus the ellipsis comes after that.
  EXPECT_EQ(t["name"], "✎ one  two and more w…");
  EXPECT_EQ(t["status"], "✓ 已发送");
  EXPECT_EQ(t["color"], toolkit::OK);
  EXPECT_EQ(out_title(1, 0, 0), "待发送 · 1\u00A0个文件 · 共 0\u00A0B");
  EXPECT_EQ(out_title(4, 2048, 2), "待发送 · 4\u00A0个文件 · 共 2.0\u00A0KB · 2\u00A0条文字");
  // The first argument is the number of files and brings in the file hints when above zero; the
  // flag adds the scrolling hint. Either part can stand alone, and with neither the tip is empty.
  EXPECT_EQ(out_tip(1, false), "点文件名可预览 · 点行尾 ✕ 从列表移除 · 右上「清空」可批量删除");
  EXPECT_EQ(out_tip(4, true), "点文件名可预览 · 点行尾 ✕ 从列表移除 · 右上「清空」可批量删除 · 超过 5 个可下拉查看");
  EXPECT_EQ(out_tip(0, true), "超过 5 个可下拉查看");
  EXPECT_EQ(out_tip(0, false), "");
}

TEST_F(Live, InboxRows) {
  struct Case {
    const char* entry;
    const char* dev;
    const char* name;
    const char* status;
    std::string_view color;
  } cases[] = {
      {R"({"receiving": true, "name": "abcdefghijklmnopqrstuvwxyz", "size": 100, "done": 50})", "Pixel",
       "▫ abcdefghijklmnopqr…", "████░░░░ 50%", toolkit::BLUE},
      {R"({"receiving": true, "name": "abcdefghijklmnopqrstuvwxyz", "size": 0})", "",
       "▫ abcdefghijklmnopqrstu…", "待传送", toolkit::BLUE},
      {R"({"kind": "file", "name": "abcdefghijklmnopqrstuvwxyz", "risk": {"level": "danger"}})", "Pixel",
       "⚠ abcdefghijklmnopq…", "高危", toolkit::ERR},
      {R"({"kind": "file", "name": "evil.js", "risk": {"level": "warn"}})", "", "⚠ evil.js", "有风险", toolkit::WARN},
      {R"({"kind": "file", "name": "abcdefghijklmnopqrstuvwxyz"})", "", "▫ abcdefghijklmnopqrstuvw…", "✓ 已送到",
       toolkit::INK},
      {R"({"kind": "text", "name": "文字消息", "text": "hi"})", "Pixel", "✎ 文字消息", "✓ 已送到", toolkit::INK},
  };
  // The same 26-letter name is cut at different lengths because it shares the row with other
  // texts. An upload keeps 21 letters without a device name but 18 beside "Pixel", while a plain
  // finished file without one keeps 23.
  for (const auto& c : cases) {
    Json e = Json::parse(c.entry);
    Json r = inbox_row(e, c.dev);
    EXPECT_EQ(r["name"], c.name) << c.entry;
    EXPECT_EQ(r["status"], c.status) << c.entry;
    EXPECT_EQ(r["color"], c.color) << c.entry;
    EXPECT_EQ(r["meta"], c.dev);
    // Uploads in progress are neither clickable nor offer a ✕ that could do nothing.
    bool running = is_receiving(e);
    EXPECT_EQ(r["clickable"], !running) << c.entry;
    // A row without a close key counts as offering the ✕, so uploads have to switch it off
    // explicitly.
    EXPECT_EQ(r.value("close", true), !running) << c.entry;
  }
  Json p = inbox_placeholder_row();
  EXPECT_EQ(p["name"], "  手机发来的文件会显示在这里");
  EXPECT_EQ(p["clickable"], false);
  // The placeholder stands for no item, so it too must refuse both the click and the ✕ outright.
  EXPECT_EQ(p["close"], false);
  EXPECT_FALSE(p.contains("meta"));
}

}  // namespace
}  // namespace meridoka::window
