// A small demo window of the toolkit's widgets, driven like a user drives it: real pointer
// clicks and wheel turns from xdotool, the clipboard read back with xclip, the state checked
// through Tk. A screenshot of the window is kept in <build>/artifacts/toolkit_demo.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/toolkit/edit_menu.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/titlebar_theme.h"
#include "i18n/t.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"

namespace meridoka::toolkit {
namespace {
using testing::run_pumping;

// Builds the demo window anew for a test and logs what its callbacks report in events. root is
// declared before env, so the variables are restored before the folder they point to is removed.
struct Demo : testing::WindowTest {
  testing::TempDir root;
  testing::ScopedEnv env;
  std::vector<std::string> events;
  std::shared_ptr<Button> flat, native;
  std::shared_ptr<RoundBtn> round;
  std::shared_ptr<RowList> inbox, sends;
  std::string text, header;

  void SetUp() override {
    WindowTest::SetUp();
    // A skip in the base SetUp() returns only from that function; without this check the widgets
    // would be built with no display.
    if (IsSkipped()) return;
    env.set("TALVERNIX_HOME", root.path().string()).set("LC_ALL", std::nullopt)
        .set("LC_MESSAGES", std::nullopt).set("LANG", "C");
    // The folder, the variables and this file must be in place before i18n::load(), and build()
    // comes after it because the widgets take their texts from i18n::t() as they are made.
    testing::write_file(root.path() / "data" / "lang.json", R"({"lang": "en", "src": "user"})");
    ASSERT_TRUE(i18n::load().first);
    build();
  }
  void TearDown() override {
    // The switch is global. TearDown() also runs after a failed SetUp(), so a build that broke off
    // halfway does not leave it on for later tests.
    FORCE_FLATBTN = false;
    WindowTest::TearDown();
  }

  void build() {
    call({top, "configure", "-bg", BG});
    call({"wm", "title", top, "MERIDOKA toolkit"});
    TitlebarTheme th = titlebar_theme(true);
    header = new_path(top, "hdr");
    create("canvas", header, {{"height", px(44)}, {"bg", th.bg}, {"highlightthickness", 0}});
    call({"pack", header, "-fill", "x"});
    round_rect(header, px(8), px(8), px(36), px(36), px(8), {{"fill", TEAL}, {"outline", ""}});
    call({header, "create", "text", px(46), px(22), "-anchor", "w", "-text",
          "MERIDOKA 络匣 · 絡匣 · 日本語 · 한국어 · Русский", "-fill", th.fg, "-font", font(12, true)});
    call({header, "create", "line", 0, px(43), 2000, px(43), "-fill", th.line});

    std::string bar_f = new_path(top, "bar");
    create("frame", bar_f, {{"bg", BG}});
    call({"pack", bar_f, "-fill", "x", "-padx", px(10), "-pady", px(8)});
    // On for this one mkbtn() call only, so that the next button is made by the same function with
    // the switch off.
    FORCE_FLATBTN = true;
    flat = mkbtn(bar_f, {{"text", i18n::t("发送")}, {"bg", BLUE}, {"fg", "#FFFFFF"},
                         {"activebackground", "#2676B3"}, {"font", font(10, true)},
                         {"padx", px(14)}, {"pady", px(6)}, {"command", [this] { events.push_back("flat"); }}});
    FORCE_FLATBTN = false;
    native = mkbtn(bar_f, {{"text", i18n::t("关闭")}, {"command", [this] { events.push_back("native"); }}});
    RoundBtnParams rp;
    rp.command = [this] { events.push_back("round"); };
    rp.bg = std::string(BG);
    round = make_round_btn(bar_f, i18n::t("蓝牙"), rp);
    call({"pack", flat->path(), "-side", "left"});
    call({"pack", native->path(), "-side", "left", "-padx", px(8)});
    call({"pack", round->path, "-side", "left"});

    RowList::Params ip;
    ip.on_click = [this](int i) { events.push_back("click " + std::to_string(i)); };
    ip.on_close = [this](int i) { events.push_back("close " + std::to_string(i)); };
    ip.close_tip = i18n::t("删除");
    inbox = RowList::create(top, ip);
    call({"pack", inbox->outer, "-fill", "x", "-padx", px(10)});
    Json items = Json::array();
    // Brackets, a dollar sign, a quote and a brace mean something to Tcl, so these names show
    // whether texts reach Tk as plain words.
    const char* names[] = {"报告 [最终].pdf", "photo $HOME.jpg", "notes \"{.txt", "setup.exe",
                           "안녕하세요.txt", "очень длинное имя файла для проверки.doc", "a.zip", "b.png"};
    // Sizes grow with the square of the row number, from 460800 in row 0 to 29491200 in row 7, and
    // the bars run from 0 to 98. Row 3 carries the danger level and shows "!" in the error colour
    // instead of a bar.
    for (int i = 0; i < 8; ++i) {
      Json it = {{"name", names[i]}, {"kind", "file"}};
      if (i == 3) it["risk"] = {{"level", "danger"}};
      items.push_back({{"name", short_text(item_name(it), 24)},
                       {"meta", human(1536.0 * (i + 1) * (i + 1) * 300)},
                       {"status", risk_level(it) == "danger" ? "!" : bar(i * 14)},
                       {"color", risk_level(it) == "danger" ? std::string(ERR) : std::string()}});
    }
    inbox->set(items, 3);

    RowList::Params sp;
    sp.plain = true;
    sp.bg = std::string(CARD);
    sends = RowList::create(top, sp);
    call({"pack", sends->outer, "-fill", "x", "-padx", px(10), "-pady", px(8)});
    sends->set(Json::array({{{"name", item_name({{"kind", "text"}})}, {"status", ago(0)}, {"color", BLUE}},
                            {{"name", "video.mp4"}, {"meta", "1.2 GB"}, {"status", bar(57)}, {"color", OK}}}));

    text = mktext(top, {{"height", 3}, {"width", 40}, {"bg", CARD}, {"font", font(10)}});
    // Evaluated as a script, this would run a command and read a variable. The test compares the
    // clipboard with it character by character.
    call({text, "insert", "1.0", "你好 hello [exec x] $y"});
    call({"pack", text, "-fill", "x", "-padx", px(10), "-pady", px(8)});

    // The real pointer hits whatever lies on top at a screen position, so the window is raised,
    // and its layout settled by the pump, before centre() measures anything.
    call({"wm", "geometry", top, "+20+20"});
    call({"wm", "deiconify", top});
    call({"raise", top});
    Tk::update();
    Tk::pump(0.2);
  }

  // Screen coordinates, as xdotool needs them, with halves rounded down: a left edge of 100 and a
  // width of 45 give 122.
  static std::pair<long long, long long> centre(const std::string& w) {
    return {winfo_int("rootx", w) + winfo_int("width", w) / 2,
            winfo_int("rooty", w) + winfo_int("height", w) / 2};
  }
  // Moves the pointer and does the actions in one xdotool run, then pumps so that the callbacks
  // have run before the caller checks. A failed ASSERT here leaves only this function; the test
  // goes on.
  static void pointer(long long x, long long y, const std::vector<std::string>& then = {}) {
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    argv.insert(argv.end(), then.begin(), then.end());
    ASSERT_EQ(run_pumping(argv), 0);
    Tk::pump(0.15);
  }
  // Buttons are X11's: 1 is the left one, 3 the right one, 4 and 5 a wheel notch up and down.
  static void click(const std::string& w, int button = 1) {
    auto [x, y] = centre(w);
    pointer(x, y, {"click", std::to_string(button)});
  }
  // yview gives the top and bottom of the visible part as fractions; the first is 0.0 when the
  // list is at its start.
  static double view_top(const RowList& l) { return to_double(to_list(eval({l.canvas, "yview"}))[0]); }
  void fs_screenshot() {
    Tk::update();
    std::filesystem::path shot = testing::artifacts_dir() / "toolkit_demo.png";
    ASSERT_TRUE(testing::screenshot_png(user32_parent(top), shot));
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
  }
};

// The steps build on each other: events is cleared between the buttons and the rows, the wheel
// part returns the list to its top, and Copy needs the selection made before it.
TEST_F(Demo, ClicksWheelAndClipboardThroughTheRealPointer) {
  click(flat->path());
  click(native->path());
  click(round->path);
  EXPECT_EQ(events, (std::vector<std::string>{"flat", "native", "round"}));
  events.clear();

  // Rows: a click on a name and on a close cell, each with its index.
  click(inbox->rows[1].name);
  std::string close0 = inbox->rows[0].frame + ".close";
  click(close0);
  EXPECT_EQ(events, (std::vector<std::string>{"click 1", "close 0"}));
  // Hovering the close cell shows its tip below it.
  pointer(centre(close0).first, centre(close0).second);
  ASSERT_FALSE(inbox->_tip.empty());
  EXPECT_EQ(cget(inbox->_tip + ".l", "text"), i18n::t("删除"));

  // The wheel over the inbox moves one row a notch, and back.
  EXPECT_EQ(call({"winfo", "manager", inbox->scroll}), "pack");
  // Measured once, before scrolling. The rows move under the pointer, but this screen position
  // stays over the inbox.
  auto [ix, iy] = centre(inbox->rows[1].status);
  pointer(ix, iy, {"click", "5"});
  double down = view_top(*inbox);
  EXPECT_GT(down, 0.0);
  // With the notch before, that makes seven, as far as eight rows could ever go at one row a
  // notch, so the view is at its end and one more must not move it.
  pointer(ix, iy, {"click", "5", "click", "5", "click", "5", "click", "5", "click", "5", "click", "5"});
  double bottom = view_top(*inbox);
  pointer(ix, iy, {"click", "5"});
  EXPECT_DOUBLE_EQ(view_top(*inbox), bottom);  // the last row shows: the view stays
  // Seven notches up undo the seven that could move the view; the eighth down changed nothing.
  pointer(ix, iy, {"click", "4", "click", "4", "click", "4", "click", "4", "click", "4", "click", "4", "click", "4"});
  EXPECT_DOUBLE_EQ(view_top(*inbox), 0.0);
  // Over the plain send list the wheel does nothing (and fails nothing).
  click(sends->rows[0].name, 5);

  // The edit menu by right click: Select all, then Copy; the clipboard is read by xclip.
  auto pick = [&](int entry) {
    click(text, 3);
    std::string m = text + ".qw_edit_menu";
    ASSERT_EQ(winfo("ismapped", m), "1");
    // The entry's offset is added to the menu's top, and 6 more pixels put the pointer inside the
    // entry instead of on its edge: 300 + 40 + 6 = 346.
    long long y = winfo_int("rooty", m) + to_int(eval({m, "yposition", entry})) + 6;
    pointer(winfo_int("rootx", m) + 20, y, {"click", "1"});
    EXPECT_EQ(winfo("ismapped", m), "0");
  };
  pick(4);
  EXPECT_EQ(call({text, "tag", "ranges", "sel"}), "1.0 2.0");
  fs_screenshot();
  pick(1);
  std::string out;
  // The clipboard's owner is this very process, and xclip gets the text by asking it. Tk's events
  // must therefore be handled while xclip runs, or it would wait in vain.
  ASSERT_EQ(run_pumping({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, "你好 hello [exec x] $y\n");
}

}  // namespace
}  // namespace meridoka::toolkit
