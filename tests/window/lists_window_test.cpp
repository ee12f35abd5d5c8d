// The inbox and the send list of the main window drawn in this test process with hundreds of
// items over the running backend, scrolled and clicked like a user does it: the wheel and the
// scrollbar through xdotool, clicks on rows. Only the rows in reach of the view have widgets, a
// row keeps its widgets when an arrival pushes it down, and a click acts on the row's own item.
// Root screenshots go to artifacts/lists/.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/clock.h"
#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/drops.h"
#include "desktop/window/hooks.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/paint_window.h"
#include "desktop/window/panels.h"
#include "tests/support/display.h"
#include "tests/support/drawn_window.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/row_view.h"
#include "tests/support/run_tool.h"
#include "tests/support/fake_actions.h"
#include "tests/support/test_env.h"

namespace meridoka::window {
namespace {

using namespace toolkit;
using testing::run_pumping;
namespace fs = std::filesystem;

struct Backend : testing::InProcessBackend {
  Backend() : InProcessBackend({.lang = "en", .code = testing::TEST_CODE}) {}
};
Backend& backend() {
  static Backend b;
  return b;
}

constexpr int ITEMS = 300;

std::string item_id(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "c%011d", i);
  return id;
}

// A received file of the store, newer for a higher i.
Json received(int i) {
  std::string name = "scan_" + std::to_string(i) + ".pdf";
  testing::write_file(store::folders().RECV / name, "x");
  return Json{{"id", item_id(i)}, {"kind", "file"}, {"name", name}, {"stored", name}, {"size", 1},
              {"sender", "手机"}, {"ts", base::now() - 3600 + i}, {"got", 0}};
}

struct ListsWindow : ::testing::Test {
  std::vector<Json> previewed;
  fs::path shots;

  void SetUp() override {
    std::string why;
    if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    backend();
    store::save_state(Json{{"files", Json::array()}});
    std::vector<Json> items;
    for (int i = 0; i < ITEMS; ++i) items.push_back(received(i));
    store::add_items(items);
    testing::use_fake_actions([this](WindowContext&, testing::FakeActions& a) {
      a.on_preview_item = [this](const Json& it) { previewed.push_back(it); };
    });
    reset_ui(".");
    ASSERT_TRUE(paint_window(testing::test_host(), ".", {}, true));
    call({"wm", "deiconify", "."});
    Tk::pump(0.4);
    if (!c().inbox.in_fold) toggle_inbox(c());
    Tk::pump(0.3);
    shots = testing::artifacts_dir() / "lists";
    fs::create_directories(shots);
  }
  void TearDown() override { testing::end_drawn_window(); }
  WindowContext& c() { return testing::drawn(); }
  RowList& inbox() { return *c().inbox.in_rows; }
  // The id of the item shown at row i.
  std::string id_at(std::size_t i) { return c().inbox.in_items[i].value("id", ""); }

  // The row frames the inbox has now, in the order they stand.
  std::vector<std::string> row_widgets() { return to_strings(eval({"winfo", "children", inbox().inner})); }
  // The rows the inbox's viewport shows, top to bottom.
  std::vector<int> rows_in_view() { return testing::rows_in_view(inbox()); }
  // The name the inbox shows for the item at row i (the newest item is row 0).
  static std::string shown_name(int row) { return "▫ scan_" + std::to_string(ITEMS - 1 - row) + ".pdf"; }
  static void xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run_pumping(argv), 0);
    Tk::pump(0.3);
  }
  static std::pair<std::string, std::string> centre(const std::string& w) {
    return {std::to_string(winfo_int("rootx", w) + winfo_int("width", w) / 2),
            std::to_string(winfo_int("rooty", w) + winfo_int("height", w) / 2)};
  }
  void shot(const std::string& name) {
    EXPECT_EQ(testing::run_tool({"import", "-window", "root", (shots / (name + ".png")).string()}).status, 0);
  }
};

TEST_F(ListsWindow, HundredsOfItemsDrawOnlyTheRowsInReachAndScrollToTheLast) {
  ASSERT_EQ(inbox().size(), static_cast<std::size_t>(ITEMS));
  // The rows in view and a few on either side.
  std::size_t bound = static_cast<std::size_t>(2 * inbox().visible + 2);
  EXPECT_LE(row_widgets().size(), bound);
  std::vector<int> view = rows_in_view();
  ASSERT_EQ(view.size(), static_cast<std::size_t>(inbox().visible));
  EXPECT_EQ(view.front(), 0);
  for (int i : view) EXPECT_EQ(cget(inbox().rows[static_cast<std::size_t>(i)].name, "text"), shown_name(i));
  // The bar spans the whole list: its slider covers the shown share of it.
  auto bar = to_strings(eval({inbox().scroll, "get"}));
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_NEAR(std::stod(bar[1]) - std::stod(bar[0]), double(inbox().visible) / ITEMS, 0.01);
  shot("inbox-top");

  // Three wheel notches down over the list move three rows.
  auto [x, y] = centre(inbox().canvas);
  xdo({"mousemove", x, y, "click", "--repeat", "3", "--delay", "60", "5"});
  view = rows_in_view();
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(view.front(), 3);
  for (int i : view) EXPECT_EQ(cget(inbox().rows[static_cast<std::size_t>(i)].name, "text"), shown_name(i));
  EXPECT_LE(row_widgets().size(), bound);

  // The slider dragged to the bottom of the bar shows the last rows with their names.
  std::string sb = inbox().scroll;
  long long sw = winfo_int("width", sb) / 2, grip = -1;
  for (long long yy = 0; yy < winfo_int("height", sb) && grip < 0; ++yy)
    if (call({sb, "identify", sw, yy}) == "slider") grip = yy;
  ASSERT_GE(grip, 0);
  long long sx = winfo_int("rootx", sb) + sw;
  long long sy = winfo_int("rooty", sb) + grip;
  long long end_y = winfo_int("rooty", sb) + winfo_int("height", sb) + 200;
  xdo({"mousemove", std::to_string(sx), std::to_string(sy + 2), "mousedown", "1", "sleep", "0.1", "mousemove",
       std::to_string(sx), std::to_string((sy + end_y) / 2), "sleep", "0.1", "mousemove", std::to_string(sx),
       std::to_string(end_y), "sleep", "0.1", "mouseup", "1"});
  view = rows_in_view();
  ASSERT_EQ(view.size(), static_cast<std::size_t>(inbox().visible));
  EXPECT_EQ(view.back(), ITEMS - 1);
  for (int i : view) EXPECT_EQ(cget(inbox().rows[static_cast<std::size_t>(i)].name, "text"), shown_name(i));
  EXPECT_EQ(cget(inbox().rows[ITEMS - 1].name, "text"), "▫ scan_0.pdf");
  EXPECT_LE(row_widgets().size(), bound);
  bar = to_strings(eval({inbox().scroll, "get"}));
  EXPECT_NEAR(std::stod(bar[1]), 1.0, 0.001);
  shot("inbox-end");
}

TEST_F(ListsWindow, AnArrivalAtTheHeadKeepsTheRowsWidgetsAndAClickAfterScrollingActsOnItsRow) {
  auto [x, y] = centre(inbox().canvas);
  xdo({"mousemove", x, y, "click", "--repeat", "2", "--delay", "60", "5"});
  std::map<std::string, std::string> before;  // item id → row frame
  for (std::size_t i = 0; i < inbox().rows.size(); ++i)
    if (!inbox().rows[i].frame.empty()) before[id_at(i)] = inbox().rows[i].frame;
  ASSERT_GE(before.size(), static_cast<std::size_t>(inbox().visible));

  store::add_item(received(ITEMS));
  tick(c(), true);
  Tk::pump(0.2);
  ASSERT_EQ(cget(inbox().rows[0].name, "text"), "▫ scan_" + std::to_string(ITEMS) + ".pdf");
  std::size_t kept = 0;
  for (std::size_t i = 0; i < inbox().rows.size(); ++i) {
    const std::string& frame = inbox().rows[i].frame;
    if (frame.empty()) continue;
    auto was = before.find(id_at(i));
    if (was == before.end()) continue;
    EXPECT_EQ(frame, was->second) << id_at(i);
    ++kept;
  }
  EXPECT_GE(kept, static_cast<std::size_t>(inbox().visible));

  // A click on the third row in view opens that row's item.
  std::vector<int> view = rows_in_view();
  ASSERT_GE(view.size(), 3u);
  int row = view[2];
  auto [rx, ry] = centre(inbox().rows[static_cast<std::size_t>(row)].name);
  xdo({"mousemove", rx, ry, "click", "1"});
  ASSERT_EQ(previewed.size(), 1u);
  EXPECT_EQ(previewed[0].value("id", ""), id_at(static_cast<std::size_t>(row)));
  EXPECT_EQ(previewed[0].value("id", ""), item_id(ITEMS - row));
  shot("inbox-clicked");
}

TEST_F(ListsWindow, HundredsOfSendsDrawOnlyTheRowsInReachOfTheSendList) {
  constexpr int TEXTS = 150;
  std::vector<Json> texts;
  for (int k = 0; k < TEXTS; ++k)
    texts.push_back(Json{{"id", "d" + item_id(k).substr(1)}, {"kind", "text"}, {"name", "文字消息"},
                         {"text", "note " + std::to_string(k)}, {"sender", "电脑"}, {"ts", base::now() - 1800 + k},
                         {"got", false}});
  store::add_items(texts);
  force_refresh(c());
  Tk::pump(0.3);
  RowList& out = *c().send_area.out_rows;
  ASSERT_EQ(out.size(), static_cast<std::size_t>(TEXTS));
  EXPECT_LE(to_strings(eval({"winfo", "children", out.inner})).size(), static_cast<std::size_t>(2 * out.visible + 2));
  // Four notches of the wheel over the send list show rows 4 to 8, each with its own text.
  auto [x, y] = centre(out.canvas);
  xdo({"mousemove", x, y, "click", "--repeat", "4", "--delay", "60", "5"});
  const std::vector<int> view = testing::rows_in_view(out);
  ASSERT_EQ(view, (std::vector<int>{4, 5, 6, 7, 8}));
  for (int i : view)
    EXPECT_EQ(cget(out.rows[static_cast<std::size_t>(i)].name, "text"), "✎ note " + std::to_string(TEXTS - 1 - i));
  EXPECT_LE(to_strings(eval({"winfo", "children", out.inner})).size(), static_cast<std::size_t>(2 * out.visible + 2));
  shot("send-list-scrolled");
}

}  // namespace
}  // namespace meridoka::window
