// Window icons and PNG images, the fonts the windows ask for, rounded shapes and the round button.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "base/app_log.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/style.h"
#include "i18n/t.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"

namespace meridoka::toolkit {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Covers icon lookup, PNG loading, window fonts and rounded shapes, checking results against the
// file system, Tk's own answers and X11 properties. Found icon paths are cached in `QW_ICO_PATH`
// and `QW_PNG_PATH`, so the fixtures clear them along with the base folder; otherwise one test
// would see another's paths. The image tests also send the log to a temporary folder so they can
// read it back. The shape checks start with bare point lists and then look at the canvas items
// made from them.
struct Icons : ::testing::Test {
  TempDir base;
  void SetUp() override {
    QW_ICO_PATH.reset();
    QW_PNG_PATH.reset();
    set_icon_base_for_test(base.path());
  }
  void TearDown() override {
    set_icon_base_for_test({});
    QW_ICO_PATH.reset();
    QW_PNG_PATH.reset();
  }
};

TEST_F(Icons, BesideTheExecutableFirstThenBuildAssets) {
  // A miss isn't remembered: the next calls look again and find the files written meanwhile.
  EXPECT_EQ(_find_icon_paths(), std::make_pair(std::optional<fs::path>(), std::optional<fs::path>()));
  write_file(base / "build_assets" / "icon.png", "png");
  EXPECT_EQ(_find_icon_paths().second, base / "build_assets" / "icon.png");
  EXPECT_FALSE(_find_icon_paths().first);
  // A folder named icon.ico beside the executable is passed over.
  fs::create_directories(base / "icon.ico");
  // The two icons are looked up separately, so the folder in the way affects only the .ico search,
  // which goes on to `build_assets`.
  write_file(base / "build_assets" / "icon.ico", "ico");
  EXPECT_EQ(_find_icon_paths().first, base / "build_assets" / "icon.ico");
  // Found paths are kept, even when a better one appears or the file goes.
  write_file(base / "icon.png", "png");
  fs::remove(base / "build_assets" / "icon.ico");
  // Both paths are cached by now, so neither the new icon.png beside the executable nor the
  // deleted .ico changes the answer.
  auto [ico, png] = _find_icon_paths();
  EXPECT_EQ(ico, base / "build_assets" / "icon.ico");
  EXPECT_EQ(png, base / "build_assets" / "icon.png");
}

TEST_F(Icons, BothBesideAndInBuildAssetsPrefersBeside) {
  write_file(base / "icon.ico", "a");
  write_file(base / "build_assets" / "icon.ico", "b");
  EXPECT_EQ(_find_icon_paths().first, base / "icon.ico");
}

struct Images : testing::WindowTest {
  TempDir dir;
  void SetUp() override {
    WindowTest::SetUp();
    // Load failures are written to the log, so it has to go to the folder that `log` reads from.
    base::set_log_dir(dir.path());
  }
  void TearDown() override {
    // The log is turned away from the temporary folder before that folder is removed along with
    // the fixture.
    base::set_log_dir({});
    set_icon_base_for_test({});
    QW_PNG_PATH.reset();
    QW_ICO_PATH.reset();
    WindowTest::TearDown();
  }
  // PNG bytes of a w x h picture, written by Tk itself.
  std::string png_bytes(int w, int h) {
    Image img(call({"image", "create", "photo", "-width", w, "-height", h}));
    // The area 0, 0, w, h covers the whole picture, so the photo has its full size and no
    // transparent part.
    call({img.name(), "put", "#2FB8A6", "-to", 0, 0, w, h});
    fs::path p = dir.path() / "pic.png";
    call({img.name(), "write", p.string(), "-format", "png"});
    return testing::read_file(p);
  }
  // A log that was never written reads as empty text, which lets a test check that nothing was
  // logged.
  std::string log() { return fs::exists(dir.path() / "app.log") ? testing::read_file(dir.path() / "app.log") : ""; }
};

TEST_F(Images, PngBytesBecomeAnImageAndBadBytesOneLogLine) {
  // Unequal sides make a swap of width and height visible.
  auto img = tk_photo_from_png(png_bytes(7, 5));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 7);
  EXPECT_EQ(img->height(), 5);
  EXPECT_EQ(log(), "");
  // Ten bytes that are no picture: the result is empty, and the log line states that count as 10
  // 字节.
  EXPECT_FALSE(tk_photo_from_png("0123456789"));
  std::string text = log();
  // Tk's message has several lines; they are joined with " / " so that one failure stays one log
  // line, which the count of newlines confirms.
  EXPECT_NE(text.find("图片加载失败: PNG couldn't recognize image data / GIF "), std::string::npos) << text;
  EXPECT_NE(text.find("（10 字节）\r\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(Images, WindowsGetTheIconFromThePng) {
  set_icon_base_for_test(dir.path());
  write_file(dir.path() / "icon.png", png_bytes(16, 16));
  call({"wm", "deiconify", top});
  Tk::update();
  // Counted before the call, so a photo left over from setting the icon would show as a higher
  // number.
  size_t images_before = to_list(eval({"image", "names"})).size();
  apply_win_icon(top);
  Tk::update();
  EXPECT_EQ(to_list(eval({"image", "names"})).size(), images_before);  // nothing left behind
  std::string out;
  // The property sits on the outermost window and not on the one Tk reports as the toplevel's id,
  // hence the step through `user32_parent`.
  ASSERT_EQ(testing::run_pumping({"xprop", "-id", std::to_string(user32_parent(top)), "_NET_WM_ICON"}, &out), 0);
  EXPECT_NE(out.find("Icon (16 x 16)"), std::string::npos) << out.substr(0, 80);
  // A window of a program without icon files keeps Tk's default, without a failure.
  QW_PNG_PATH.reset();
  // Clearing the cached path first matters: otherwise the icon found above would be used again
  // despite the new base.
  set_icon_base_for_test(dir.path() / "none");
  apply_win_icon(top);
  // A window that doesn't exist must not raise either.
  apply_win_icon(".no.such.window");
}

TEST_F(Images, TheWindowFontsHaveRealCjkGlyphs) {
  Font f = font(10);
  // `font actual` names the face really in use after any substitution, so this fails if the font
  // isn't installed, even when the right one was asked for.
  EXPECT_EQ(call({"font", "actual", f, "-family"}), "Noto Sans CJK SC");
  EXPECT_EQ(call({"font", "actual", mono(10), "-family"}), "Noto Sans Mono CJK SC");
  EXPECT_EQ(call({"font", "actual", font(13, true), "-weight"}), "bold");
}

// In every language the window font is a CJK face (a phone's name in any script draws), and
// outside Chinese and Japanese its curly quote marks and apostrophes are as narrow as the
// straight ones, where the Chinese face sets them full-width.
TEST_F(Images, EachLanguageHasACjkFaceAndItsOwnWidthOfMarks) {
  testing::ScopedEnv env;
  env.set("TALVERNIX_HOME", dir.path().string());
  write_file(dir.path() / "data" / "lang.json", R"({"lang": "zh", "src": "user"})");
  // Loading from the temporary home sets a known start, and the language switches below then work
  // on that folder.
  ASSERT_TRUE(i18n::load().first);
  struct Case {
    const char* lang;
    const char* family;
    bool full_width;
  } cases[] = {{"zh", "Noto Sans CJK SC", true},  {"zh-TW", "Noto Sans CJK SC", true}, {"ja", "Noto Sans CJK SC", true},
               {"en", "Noto Sans CJK KR", false}, {"ko", "Noto Sans CJK KR", false},   {"es", "Noto Sans CJK KR", false},
               {"fr", "Noto Sans CJK KR", false}, {"de", "Noto Sans CJK KR", false},   {"ru", "Noto Sans CJK KR", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    ASSERT_TRUE(i18n::set_lang(c.lang).first);
    // Asked for anew after each switch, because the family depends on the current language.
    const Font f = font(10);
    EXPECT_EQ(call({"font", "actual", f, "-family"}), c.family);
    auto width = [&](const std::string& s) { return std::stoi(call({"font", "measure", f, s})); };
    for (const auto& [curly, straight] : {std::pair<std::string, std::string>{"\u201C", "\""}, {"\u201D", "\""},
                                          {"\u2019", "'"}}) {
      // Full-width marks must be about as wide as the character 中, with one pixel allowed for
      // rounding; narrow ones may exceed the straight mark by at most two pixels.
      if (c.full_width)
        EXPECT_GE(width(curly), width("\u4E2D") - 1) << curly;
      else
        EXPECT_LE(width(curly), width(straight) + 2) << curly;
    }
  }
  // The language outlives the fixture, so it is set back for the tests that follow.
  ASSERT_TRUE(i18n::set_lang("zh").first);
}

TEST(Shapes, Points) {
  auto rr = round_rect_points(0, 0, 100, 50, 10);
  // Twelve points, three for each corner: the corner itself and a point on either side of it. Tk's
  // smoothing turns them into curves, so the corner points lie outside the visible shape.
  ASSERT_EQ(rr.size(), 12u);
  EXPECT_EQ(rr[0], std::make_pair(10.0, 0.0));
  EXPECT_EQ(rr[2], std::make_pair(100.0, 0.0));
  EXPECT_EQ(rr[11], std::make_pair(0.0, 0.0));
  auto flat = round_rect_points(0, 0, 10, 10, 0);  // corner points repeated
  EXPECT_EQ(flat[0], flat[11]);
  EXPECT_EQ(flat[1], flat[2]);
  EXPECT_EQ(round_box_points(0, 0, 100, 40, 5).size(), 36u);
  // Each corner has one point more than its steps: 4 × (1 + 1) = 8 here, and the 36 above are 4 ×
  // (8 + 1).
  EXPECT_EQ(round_box_points(0, 0, 100, 40, 5, 1).size(), 8u);
  // A radius beyond half the height gives half circles at the short sides.
  auto pill = round_box_points(0, 0, 100, 40, 500);
  // The radius of 500 is cut to half the height, 20, so the first arc starts at 100 − 20 = 80 on
  // the top edge and ends with point 8 at 100, 20.
  EXPECT_NEAR(pill[0].first, 80, 1e-9);
  EXPECT_NEAR(pill[0].second, 0, 1e-9);
  EXPECT_NEAR(pill[8].first, 100, 1e-9);
  EXPECT_NEAR(pill[8].second, 20, 1e-9);
  // A radius below 1 becomes 1.
  auto sharp = round_box_points(0, 0, 10, 10, 0);
  // With a radius of 1 the arc starts at 10 − 1 = 9.
  EXPECT_NEAR(sharp[0].first, 9, 1e-9);
}

using Shapes2 = testing::WindowTest;

TEST_F(Shapes2, PolygonsAndTheRoundButton) {
  std::string cv = new_path(top, "cv");
  create("canvas", cv, {{"width", 200}, {"height", 100}});
  long long id = round_rect(cv, 0, 0, 100, 50, 10, {{"fill", "#FF0000"}, {"tags", "logo"}});
  EXPECT_EQ(call({cv, "type", id}), "polygon");
  EXPECT_EQ(call({cv, "itemcget", id, "-smooth"}), "true");
  EXPECT_EQ(call({cv, "itemcget", id, "-fill"}), "#FF0000");
  // Twelve points with two coordinates each; the box below has 36 points and so 72 numbers.
  EXPECT_EQ(to_list(eval({cv, "coords", id})).size(), 24u);
  long long box = round_box(cv, 0, 0, 100, 40, 8);
  EXPECT_EQ(to_list(eval({cv, "coords", box})).size(), 72u);

  int runs = 0;
  RoundBtnParams p;
  p.command = [&] { ++runs; };
  auto b = make_round_btn(top, "蓝牙 [x] $y", p);
  call({"pack", b->path});
  call({"wm", "deiconify", top});
  Tk::update();
  // Measured with the button's own font, since its width is the text plus a fixed 48 pixels.
  long long text_w = to_int(eval({"font", "measure", font(11, true), "-displayof", top, "蓝牙 [x] $y"}));
  EXPECT_EQ(to_int(eval({b->path, "cget", "-height"})), 40);
  EXPECT_EQ(to_int(eval({b->path, "cget", "-width"})), text_w + 48);
  EXPECT_EQ(call({b->path, "itemcget", b->label, "-text"}), "蓝牙 [x] $y");
  auto coords = to_list(eval({b->path, "coords", b->shape}));
  // Coordinates alternate x and y, so 1 is the first point's y and 17 that of point 8. The shape
  // runs from 1 to 39 in a height of 40, and the first arc ends at 1 + 19 = 20.
  EXPECT_NEAR(to_double(coords[1]), 1, 1e-6);  // top edge, one pixel in: radius 19 half circles
  EXPECT_NEAR(to_double(coords[17]), 20, 1e-6);
  call({"event", "generate", b->path, "<Enter>"});
  EXPECT_EQ(call({b->path, "itemcget", b->shape, "-fill"}), "#DCE9F6");
  EXPECT_EQ(call({b->path, "itemcget", b->label, "-fill"}), BLUE);
  call({"event", "generate", b->path, "<Leave>"});
  EXPECT_EQ(call({b->path, "itemcget", b->shape, "-fill"}), "#EAF2FA");
  call({"event", "generate", b->path, "<Button-1>"});
  // This button runs its command on the press, without waiting for a release as the flat button
  // does.
  EXPECT_EQ(runs, 1);
  b->invoke();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(call({b->path, "itemcget", b->shape, "-fill"}), "#EAF2FA");
  // Made without a command: a click and a direct call must both pass without a failure.
  auto quiet = make_round_btn(top, "x");
  call({"event", "generate", quiet->path, "<Button-1>"});
  quiet->invoke();
}

}  // namespace
}  // namespace meridoka::toolkit
