// Scaling, fonts, colour arithmetic, the accent colour and the title-bar theme, from fixture
// settings and a fixed clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/clock.h"
#include "desktop/toolkit/colors.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/titlebar_theme.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/titlebar_colours.h"

namespace meridoka::toolkit {
namespace {

// S is the global scale that the size helpers read. It and the fake screen are put back after each
// test so that no scale leaks into the next one.
struct Scaled : ::testing::Test {
  void TearDown() override {
    S = 1.0;
    platform::set_screen_fake(std::nullopt);
  }
};

// Scales 1.25 and 1.5 are exact in binary, so these products are true ties: 2 * 1.25 = 2.5 gives
// 2, 6 * 1.25 = 7.5 gives 8, and 3 * 1.5 = 4.5 gives 4. Rounding halves upward would give 3 and 5
// for the first and last.
TEST_F(Scaled, PxRoundsTiesToEven) {
  struct Case {
    double s, n;
    int want;
  } cases[] = {{1.0, 2, 2},    {1.0, 3, 3},    {1.0, 6, 6},    {1.0, 10, 10},  {1.25, 2, 2},
               {1.25, 3, 4},   {1.25, 6, 8},   {1.25, 10, 12}, {1.5, 2, 3},    {1.5, 3, 4},
               {1.5, 5, 8},    {1.5, 7, 10},   {1.5, 6, 9},    {1.5, 10, 15},  {1.0, 2.5, 2},
               {1.0, 3.5, 4},  {1.0, -2.5, -2}};
  for (const auto& c : cases) {
    S = c.s;
    EXPECT_EQ(px(c.n), c.want) << "S=" << c.s << " n=" << c.n;
  }
  S = 1.0;
  // At scale 1 whole numbers, negative ones included, must come back unchanged.
  for (int n = -50; n <= 500; ++n) EXPECT_EQ(px(n), n);
  // Converting NaN to int is undefined in C++, so px has to catch it before the conversion.
  EXPECT_EQ(px(std::numeric_limits<double>::quiet_NaN()), 0);
}

// The sizes fit a factor of 1.2, rounded, with a minimum of 9: 13 gives 15.6 and so 16, while 7
// gives 8.4 and is raised to 9. The font height is that whole number scaled, rounded again and
// negated. At scale 1.5, size 13 therefore gives -24, where scaling 15.6 directly would give -23.
TEST_F(Scaled, FontSizesAndDescriptions) {
  struct Case {
    double size;
    int fs;
  } cases[] = {{1, 9}, {7, 9}, {8, 10}, {9, 11}, {10, 12}, {11, 13}, {12, 14}, {13, 16}, {14, 17}, {15, 18}, {18, 22}};
  for (const auto& c : cases) EXPECT_EQ(_fs(c.size), c.fs) << c.size;
  struct FontCase {
    double s, size;
    bool bold;
    int want;
  } fonts[] = {{1.0, 9, false, -11},  {1.25, 9, false, -14}, {1.5, 9, false, -16},
               {1.0, 10, false, -12}, {1.25, 10, false, -15}, {1.5, 10, false, -18},
               {1.0, 13, true, -16},  {1.25, 13, true, -20},  {1.5, 13, true, -24},
               {1.0, 6, false, -9}};
  for (const auto& f : fonts) {
    // The scale must be set before the fonts are built, since both helpers use it at the time of
    // the call.
    S = f.s;
    Font got = font(f.size, f.bold);
    EXPECT_EQ(got, (Font{"Microsoft YaHei UI", f.want, f.bold})) << f.s << " " << f.size;
    EXPECT_EQ(mono(f.size, f.bold), (Font{"Consolas", f.want, f.bold}));
  }
}

TEST_F(Scaled, EnableDpiFromTheSystemDpi) {
  struct Case {
    std::optional<double> dpi;
    double want;
  } cases[] = {{96, 1.0}, {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0},
               {72, 1.0}, {std::nullopt, 1.0}, {std::numeric_limits<double>::infinity(), 1.0}};
  for (const auto& c : cases) {
    platform::ScreenFake fake;
    fake.dpi = c.dpi;
    platform::set_screen_fake(fake);
    EXPECT_DOUBLE_EQ(enable_dpi(), c.want);
  }
}

// The weight belongs to the first colour, and each channel is cut to a whole number. For red in
// the third case, 47 * 0.26 + 32 * 0.74 = 35.9 becomes 35, hex 23. If either colour is unreadable
// or the weight is NaN, the second colour is the result; an unreadable second colour comes back as
// written. Digits after the sixth are ignored, and a weight of 2 can't push a channel outside 0 to
// 255.
TEST(Colors, MixTruncatesAndReadsEitherCase) {
  struct Case {
    const char *c1, *c2;
    double w;
    const char* want;
  } cases[] = {
      {"#2f8fd8", "#000000", 1, "#2F8FD8"},
      {"#123456", "#abcdef", 0, "#ABCDEF"},
      {"#2F8FD8", "#20252C", 0.26, "#234058"},
      {"#14202B", "#FFFFFF", 0.8, "#424C55"},  // 66.99999999999999 becomes 66
      {"#FFF", "#20252C", 0.5, "#20252C"},
      {"#2F8FD8", "#FFF", 0.5, "#FFF"},
      {"#2F8FD8", "white", 0.5, "white"},
      {"#2F8FD8FF", "#FFFFFF", 1, "#2F8FD8"},
      {"#2F8FD8", "#FFFFFF", std::numeric_limits<double>::quiet_NaN(), "#FFFFFF"},
      {"#FFFFFF", "#000000", 2, "#FFFFFF"},
      {"#000000", "#FFFFFF", 2, "#000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(_mix(c.c1, c.c2, c.w), c.want) << c.c1 << " " << c.c2;
}

// The expected value matches weights 0.2126, 0.7152 and 0.0722 applied directly to the channels:
// (9.99 + 102.27 + 15.60) / 255 = 0.5014. Unreadable colours count as fully bright.
TEST(Colors, Luma) {
  EXPECT_DOUBLE_EQ(_luma("#FFFFFF"), 1.0);
  EXPECT_DOUBLE_EQ(_luma("#000000"), 0.0);
  EXPECT_NEAR(_luma("#2F8FD8"), 0.50142, 1e-5);
  EXPECT_DOUBLE_EQ(_luma("blue"), 1.0);
  EXPECT_DOUBLE_EQ(_luma("#12"), 1.0);
}

using Values = std::map<std::pair<std::string, std::string>, std::optional<std::int64_t>>;

// Settings are looked up by key and value name, and an empty optional stands for a value that
// can't be read. TearDown also clears TB_CACHE, because a theme cached by one test could otherwise
// answer the next.
struct Settings : ::testing::Test {
  // Installing a fake replaces the whole set of values and starts the read log afresh, which the
  // checks on colour_settings_reads depend on.
  void use(Values v) { platform::set_colour_settings_fake(platform::ColourSettingsFake{std::move(v)}); }
  void TearDown() override {
    platform::set_colour_settings_fake(std::nullopt);
    base::set_clock_for_test(nullptr);
    TB_CACHE = {};
  }
  static std::pair<std::string, std::string> dwm(const char* v) {
    return {std::string(platform::DWM_KEY), v};
  }
  static std::pair<std::string, std::string> personalize() {
    return {std::string(platform::PERSONALIZE_KEY), "AppsUseLightTheme"};
  }
};

// The two values store their bytes in opposite orders. After the top byte is dropped,
// ColorizationColor reads red, green, blue, while AccentColor reads blue, green, red, so
// 0xC42F8FD8 and 0xFFD88F2F are the same colour.
TEST_F(Settings, AccentColourFromEitherValue) {
  use({{dwm("ColorizationColor"), 0xC42F8FD8}});
  EXPECT_EQ(system_accent(), "#2F8FD8");
  use({{dwm("AccentColor"), 0xFFD88F2F}});
  EXPECT_EQ(system_accent(), "#2F8FD8");
  // With both values present ColorizationColor wins, and the log shows that AccentColor isn't even
  // read.
  use({{dwm("ColorizationColor"), 0xFF102030}, {dwm("AccentColor"), 0xFF0000FF}});
  EXPECT_EQ(system_accent(), "#102030");
  EXPECT_EQ(platform::colour_settings_reads(), std::vector<std::string>{"ColorizationColor"});
  // An unreadable ColorizationColor falls back to AccentColor.
  use({{dwm("ColorizationColor"), std::nullopt}, {dwm("AccentColor"), 0xFF0000FF}});
  EXPECT_EQ(system_accent(), "#FF0000");
  use({});
  EXPECT_EQ(system_accent(), "#2F8FD8");
  platform::set_colour_settings_fake(std::nullopt);  // this machine: no settings at all
  EXPECT_EQ(system_accent(), "#2F8FD8");
}

// With the accent switch off, the bar is the accent mixed into a light or dark base. With it on,
// the bar is the accent itself and its brightness picks the text colour: #0078D4 has a luma near
// 0.40 and gets white in both modes, while #FFB900 is near 0.73 and gets dark text. Unreadable
// switches count as accent off and light mode.
TEST_F(Settings, ThemesFromTheSettings) {
  struct Case {
    const char* what;
    Values values;
    TitlebarTheme want;
  } cases[] = {
      {"nothing readable", {}, {"#D5E8F7", "#14202B", "#3A4853", "#B9CCDA", "#B7C7D4"}},
      {"default accent, light",
       {{personalize(), 1}},
       {"#D5E8F7", "#14202B", "#3A4853", "#B9CCDA", "#B7C7D4"}},
      {"default accent, dark",
       {{personalize(), 0}},
       {"#234058", "#FFFFFF", "#D3D8DD", "#415A6F", "#1E374B"}},
      {"accent on bars, light",
       {{dwm("ColorizationColor"), 0xFF0078D4}, {dwm("ColorPrevalence"), 1}},
       {"#0078D4", "#FFFFFF", "#CCE4F6", "#238ADA", "#0067B6"}},
      {"accent on bars, dark",
       {{dwm("ColorizationColor"), 0xFF0078D4}, {dwm("ColorPrevalence"), 1}, {personalize(), 0}},
       {"#0078D4", "#FFFFFF", "#CCE4F6", "#238ADA", "#0067B6"}},
      {"bright accent on bars, dark",
       {{dwm("ColorizationColor"), 0xFFFFB900}, {dwm("ColorPrevalence"), 1}, {personalize(), 0}},
       {"#FFB900", "#12171D", "", "#DDA204", "#DB9F00"}},
      {"bright accent on bars, light",
       {{dwm("ColorizationColor"), 0xFFFFB900}, {dwm("ColorPrevalence"), 1}, {personalize(), 1}},
       {"#FFB900", "#14202B", "", "#DEA306", "#DB9F00"}},
      {"unreadable switches",
       {{dwm("ColorPrevalence"), std::nullopt}, {personalize(), std::nullopt}},
       {"#D5E8F7", "#14202B", "#3A4853", "#B9CCDA", "#B7C7D4"}},
  };
  for (const auto& c : cases) {
    use(c.values);
    // The refresh flag is needed here, since these cases run within the cache lifetime and would
    // otherwise get the first case's theme back.
    TitlebarTheme got = titlebar_theme(true);
    EXPECT_EQ(got.bg, c.want.bg) << c.what;
    EXPECT_EQ(got.fg, c.want.fg) << c.what;
    // An empty dim in the table means that this colour isn't checked for the case.
    if (!c.want.dim.empty()) {
      EXPECT_EQ(got.dim, c.want.dim) << c.what;
    }
    EXPECT_EQ(got.hover, c.want.hover) << c.what;
    EXPECT_EQ(got.line, c.want.line) << c.what;
  }
  // The settings are read in the order accent, switch, mode.
  use({{dwm("ColorizationColor"), 0xFF0078D4}});
  // The returned theme is of no interest here; the call is made for the log it leaves. AccentColor
  // is absent from that log because ColorizationColor was readable.
  titlebar_theme(true);
  EXPECT_EQ(platform::colour_settings_reads(),
            (std::vector<std::string>{"ColorizationColor", "ColorPrevalence", "AppsUseLightTheme"}));
}

// The fake clock moves by hand, and the settings change under the cache to tell a cached answer
// from a fresh one. The first theme is stamped 1000.0 and still serves at 1002.5; the forced
// refresh then restamps it.
TEST_F(Settings, TheThemeIsReusedForThreeSecondsUnlessRefreshed) {
  double clock = 1000.0;
  base::set_clock_for_test([&] { return clock; });
  use({{personalize(), 0}});
  TitlebarTheme dark = titlebar_theme();
  EXPECT_EQ(dark.bg, "#234058");
  EXPECT_DOUBLE_EQ(TB_CACHE.at, 1000.0);
  use({{personalize(), 1}});
  clock += 1;
  EXPECT_EQ(titlebar_theme(), dark);
  EXPECT_TRUE(platform::colour_settings_reads().empty());  // answered without reading
  clock += 1.5;
  EXPECT_EQ(titlebar_theme(), dark);
  TitlebarTheme light = titlebar_theme(true);  // refresh reads again and renews the cache
  EXPECT_EQ(light.bg, "#D5E8F7");
  EXPECT_DOUBLE_EQ(TB_CACHE.at, 1002.5);
  use({{personalize(), 0}});
  clock += 2.9;
  // The cached theme is 2.9 seconds old here. This hit doesn't extend its life, so the next step,
  // 0.1 seconds later, computes the dark theme anew.
  EXPECT_EQ(titlebar_theme(), light);
  clock += 0.1;  // 3 seconds after the cached computation started
  EXPECT_EQ(titlebar_theme(), dark);
  // The caller's copy is its own.
  TitlebarTheme copy = titlebar_theme();
  copy.bg = "#000000";
  EXPECT_EQ(titlebar_theme().bg, "#234058");
}

}  // namespace
}  // namespace meridoka::toolkit
