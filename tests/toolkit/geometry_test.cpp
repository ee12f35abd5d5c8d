// Screen geometry: the virtual desktop and the clamps of a window position.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "tests/support/window_fixture.h"

namespace meridoka::toolkit {
namespace {

struct Geometry : ::testing::Test {
  void use(platform::ScreenRect r) {
    platform::ScreenFake fake;
    fake.virtual_screen = r;
    platform::set_screen_fake(fake);
  }
  void TearDown() override {
    platform::set_screen_fake(std::nullopt);
    S = 1.0;
  }
};

TEST_F(Geometry, ClampsKeepTheTitleBarOnTheDesktop) {
  use({0, 0, 1920, 1080});
  struct Case {
    double x, y;
    long long wx, wy;
  } cases[] = {
      {-1000, 100, -380, 100}, {5000, 100, 1830, 100}, {100, -30, 100, 0},
      {100, 2000, 100, 1030},  {100, 100, 100, 100},   {100.9, 5.9, 100, 5},
      {-100.9, 5, -100, 5},    {1e300, -1e300, 1830, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_window_xy(c.x, c.y, 470, 600, "."), std::make_pair(c.wx, c.wy))
        << c.x << "," << c.y;
  // The height has no effect: a tall window keeps its top.
  EXPECT_EQ(clamp_window_xy(100, 500, 470, 5000, "."), std::make_pair(100LL, 500LL));
  EXPECT_THROW(clamp_window_xy(std::numeric_limits<double>::quiet_NaN(), 0, 470, 600, "."),
               std::invalid_argument);
  EXPECT_THROW(clamp_window_xy(0, std::numeric_limits<double>::infinity(), 470, 600, "."),
               std::invalid_argument);
}

TEST_F(Geometry, WindowsStayInsideTheWorkArea) {
  // A panel of 30 pixels under a 1366 x 768 screen.
  const platform::ScreenRect area{0, 0, 1366, 738};
  struct Case {
    long long top, h;
    bool shrink;
    AreaSpan want;
  } cases[] = {
      {100, 500, false, {100, 500}},  // inside: unchanged
      {145, 931, false, {0, 931}},    // bottom past the area: moved up, not above its top
      {15, 678, false, {15, 678}},
      {300, 678, false, {60, 678}},
      {0, 760, false, {0, 760}},      // taller, not shrunk: its top at the area's top
      {0, 760, true, {0, 738}},       // taller and shrunk: the area's height
      {500, 900, true, {0, 738}},
      {-20, 300, false, {0, 300}},    // above the top: down to it
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_in_area(c.top, c.h, area, c.shrink), c.want) << c.top << " " << c.h << " " << c.shrink;
  // An area that does not start at the screen's top (a panel above).
  EXPECT_EQ(fit_in_area(0, 400, {0, 40, 1600, 960}, false), (AreaSpan{40, 400}));
  EXPECT_EQ(fit_in_area(800, 400, {0, 40, 1600, 960}, false), (AreaSpan{600, 400}));
}

TEST_F(Geometry, TheWorkAreaFallsBackToTheDesktop) {
  platform::ScreenFake fake;
  fake.virtual_screen = platform::ScreenRect{0, 0, 1920, 1080};
  fake.work_area = platform::ScreenRect{0, 0, 1920, 1050};
  platform::set_screen_fake(fake);
  EXPECT_EQ(work_area("."), (platform::ScreenRect{0, 0, 1920, 1050}));
  fake.work_area = platform::ScreenRect{0, 0, 0, 0};
  platform::set_screen_fake(fake);
  EXPECT_EQ(work_area("."), (platform::ScreenRect{0, 0, 1920, 1080}));
  fake.work_area.reset();
  platform::set_screen_fake(fake);
  EXPECT_EQ(work_area("."), (platform::ScreenRect{0, 0, 1920, 1080}));
}

TEST_F(Geometry, NegativeDesktopsAndScaledLimits) {
  // A 1920 x 1080 monitor left of a 2560 x 1440 primary, tops aligned.
  use({-1920, 0, 4480, 1440});
  EXPECT_EQ(virtual_screen("."), (platform::ScreenRect{-1920, 0, 4480, 1440}));
  EXPECT_EQ(clamp_window_xy(-5000, 0, 470, 600, "."), std::make_pair(-1920LL - 470 + 90, 0LL));
  EXPECT_EQ(clamp_window_xy(3000, 0, 470, 600, "."), std::make_pair(2560LL - 90, 0LL));
  // Where the bounds cross (a desktop narrower than the kept part), the upper bound decides.
  use({0, 0, 100, 40});
  EXPECT_EQ(clamp_window_xy(0, 10, 50, 50, "."), std::make_pair(10LL, -10LL));
  S = 2.0;
  use({0, 0, 1920, 1080});
  EXPECT_EQ(clamp_window_xy(5000, 5000, 470, 600, "."), std::make_pair(1920LL - 180, 1080LL - 100));
}

using GeometryWindow = testing::WindowTest;

TEST_F(GeometryWindow, FallsBackToTkAndFindsTheOutermostWindow) {
  platform::ScreenFake zero;
  zero.virtual_screen = platform::ScreenRect{0, 0, 0, 0};
  platform::set_screen_fake(zero);
  platform::ScreenRect r = virtual_screen(top);
  EXPECT_EQ(r, (platform::ScreenRect{0, 0, static_cast<int>(winfo_int("screenwidth", top)),
                                     static_cast<int>(winfo_int("screenheight", top))}));
  platform::set_screen_fake(std::nullopt);
  EXPECT_EQ(virtual_screen(top), r);  // the X11 root spans the same screen
  call({"wm", "deiconify", top});
  Tk::update();
  std::uint64_t inner = std::stoull(winfo("id", top), nullptr, 0);
  std::uint64_t outer = user32_parent(top);
  EXPECT_NE(outer, 0u);
  // Tk's wrapper (or the window manager's frame) holds the inner window, and the root holds it.
  EXPECT_NE(outer, inner);
  std::string tree;
  ASSERT_EQ(testing::run_pumping({"xwininfo", "-tree", "-id", std::to_string(outer)}, &tree), 0);
  size_t parent = tree.find("Parent window id:");
  ASSERT_NE(parent, std::string::npos) << tree;
  std::string parent_line = tree.substr(parent, tree.find('\n', parent) - parent);
  EXPECT_NE(parent_line.find("(the root window)"), std::string::npos) << tree;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(inner));
  EXPECT_NE(tree.find(hex), std::string::npos) << tree;
  platform::ScreenFake none;
  none.root_ancestor = [](std::uint64_t) { return std::uint64_t{0}; };
  platform::set_screen_fake(none);
  EXPECT_EQ(user32_parent(top), inner);
  platform::set_screen_fake(std::nullopt);
}

}  // namespace
}  // namespace meridoka::toolkit
