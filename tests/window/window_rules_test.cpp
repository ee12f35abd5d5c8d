// The main window's size and place, the scan code's module size and the logo's reduction, with
// the cases the window is known to meet; and the scan code image itself, read back by zbarimg.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "desktop/toolkit/style.h"
#include "desktop/window/scan_code.h"
#include "desktop/window/window_rules.h"
#include "tests/support/run_tool.h"

namespace meridoka::window {
namespace {

struct ScaleGuard {
  double old = toolkit::S;
  explicit ScaleGuard(double s) { toolkit::S = s; }
  ~ScaleGuard() { toolkit::S = old; }
};

TEST(WindowRules, StartPlacement) {
  struct Case {
    double scale;
    int sw, sh;
    std::optional<std::pair<long long, long long>> saved;
    const char* geometry;
  } cases[] = {
      {1.0, 1920, 1080, std::nullopt, "470x730+725+145"},
      {1.0, 1366, 768, std::nullopt, "470x678+448+15"},   // the height is cut to the screen less 90
      {1.0, 400, 1080, std::nullopt, "470x730+-35+145"},  // never narrower; the minus sign stays
      {1.0, 1600, 1000, std::nullopt, "470x730+565+105"},
      {1.0, 1920, 700, std::nullopt, "470x610+725+15"},   // centred, 30 higher, not above the top
      {1.0, 1920, 760, std::nullopt, "470x670+725+15"},
      {1.0, 1920, 1080, std::make_pair(100LL, -20LL), "470x730+100+-20"},  // a clamped corner as it is
      {1.5, 1920, 1080, std::nullopt, "705x945+607+22"},  // px(730) = 1095 is cut to 1080 - px(90)
  };
  for (const auto& k : cases) {
    ScaleGuard g(k.scale);
    EXPECT_EQ(geometry_text(start_placement(k.sw, k.sh, k.saved)), k.geometry) << k.scale << " " << k.sw << "x" << k.sh;
  }
}

TEST(WindowRules, ScanCodeModuleSize) {
  struct Case {
    int mods, target, scale, side;
  } cases[] = {
      {29, 130, 3, 105},  // version 3 at scale 1
      {29, 195, 5, 175},  // the same at scale 1.5
      {61, 130, 2, 134},  // version 11: never below 2 pixels, larger than the target
      {21, 130, 4, 108},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(qr_scale(k.mods, k.target), k.scale) << k.mods;
    EXPECT_EQ((k.mods + 6) * qr_scale(k.mods, k.target), k.side) << k.mods;
  }
}

TEST(WindowRules, LogoReduction) {
  struct Case {
    int icon_w, target, factor;
  } cases[] = {{256, 38, 6}, {76, 38, 2}, {75, 38, 1}, {32, 38, 1}, {256, 57, 4}, {38, 38, 1}};
  for (const auto& k : cases) EXPECT_EQ(logo_factor(k.icon_w, k.target), k.factor) << k.icon_w;
}

TEST(ScanCode, DecodesToTheLinkWithItsQuietZone) {
  const std::string link = "http://192.168.1.20:8765/g/AbCdEf0123456789_-";
  int mods = scan_code_modules(link);
  ASSERT_GT(mods, 0);
  EXPECT_EQ((mods - 17) % 4, 0);
  auto code = scan_code_png(link, 3, 3);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->mods, mods);
  EXPECT_EQ(testing::zbar_decode(code->png), link);
  // The PNG's width field: (modules + 2 x 3 quiet modules) x 3 pixels.
  ASSERT_GT(code->png.size(), 24u);
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(code->png[at]) << 24) | (static_cast<unsigned char>(code->png[at + 1]) << 16) |
           (static_cast<unsigned char>(code->png[at + 2]) << 8) | static_cast<unsigned char>(code->png[at + 3]);
  };
  EXPECT_EQ(be32(16), static_cast<unsigned>((mods + 6) * 3));
  EXPECT_FALSE(scan_code_png("", 3));
  EXPECT_FALSE(scan_code_png(link, 0));
}

}  // namespace
}  // namespace meridoka::window
