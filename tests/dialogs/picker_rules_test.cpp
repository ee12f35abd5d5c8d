// The picker's grid, canvas size, wheel steps and the phones a change hands to the backend.
#include <gtest/gtest.h>

#include "desktop/dialogs/history_window.h"
#include "desktop/dialogs/phone_picker.h"
#include "desktop/toolkit/style.h"

namespace meridoka::dialogs {
namespace {

using toolkit::px;

TEST(PickerRules, ColumnsAndWidthFollowTheNumberOfPhones) {
  struct Case {
    int n, cols, width_units;
  } cases[] = {{1, 1, 166}, {2, 1, 166}, {3, 2, 324}, {6, 2, 324}, {7, 3, 482}, {25, 3, 482}};
  for (const auto& c : cases) {
    EXPECT_EQ(picker_cols(c.n), c.cols) << c.n;
    EXPECT_EQ(picker_canvas_width(picker_cols(c.n)), px(c.width_units)) << c.n;
  }
}

TEST(PickerRules, CanvasHeightIsCappedAtEightRowsAndNeverBelowTheMinimum) {
  const int row = px(58) + px(4);
  EXPECT_EQ(picker_canvas_height(px(20), 1, 1), px(60));           // low cards: the minimum
  EXPECT_EQ(picker_canvas_height(px(70), 1, 1), row);               // one tall card: one row
  EXPECT_EQ(picker_canvas_height(8 * row, 24, 3), 8 * row);        // 24 phones fit in eight rows
  EXPECT_EQ(picker_canvas_height(9 * row, 25, 3), 8 * row);        // 25: nine rows, capped at eight
  EXPECT_EQ(picker_canvas_height(3 * row + 50, 3, 1), 3 * row);    // tall cards in three rows
}

TEST(PickerRules, WheelSteps) {
  EXPECT_EQ(picker_wheel_units(120), -1);
  EXPECT_EQ(picker_wheel_units(-240), 2);
  EXPECT_EQ(picker_wheel_units(60), 0);
  EXPECT_EQ(picker_wheel_units(-119), 0);
  // The history list moves one unit whatever the size, by the sign alone.
  EXPECT_EQ(history_wheel_units(120), -1);
  EXPECT_EQ(history_wheel_units(30), -1);
  EXPECT_EQ(history_wheel_units(-120), 1);
  EXPECT_EQ(history_wheel_units(0), 1);
}

TEST(PickerRules, OnlyPhonesStillOnlineAreHandedOn) {
  EXPECT_EQ(still_online({"a", "b", "c"}, {"c", "a"}), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(still_online({"gone"}, {"a", "b"}).empty());
  EXPECT_TRUE(still_online({}, {"a"}).empty());
}

TEST(HistoryPlace, CentredOverTheMainWindowButNeverLeftOfIt) {
  const long long sw = 3000, sh = 2000;
  auto p = history_place(100, 50, 400, sw, sh);  // narrower main window: aligned at its left edge
  EXPECT_EQ(p.w, px(780));
  EXPECT_EQ(p.h, px(580));
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 50 + px(40));
  auto wide = history_place(100, 50, px(780) + 200, sw, sh);
  EXPECT_EQ(wide.x, 200);
  auto small = history_place(0, 0, 100, px(600), px(500));  // a small screen
  EXPECT_EQ(small.w, px(600) - px(60));
  EXPECT_EQ(small.h, px(500) - px(120));
}

}  // namespace
}  // namespace meridoka::dialogs
