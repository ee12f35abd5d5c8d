// The flash line's timing on the monotonic clock.
#include <gtest/gtest.h>

#include "desktop/window/flash.h"

namespace meridoka::window {
namespace {

TEST(Flash, TimerDelayIsTruncatedMillisecondsPlus80) {
  struct Case {
    double secs;
    int ms;
  } cases[] = {{5.0, 5080}, {6.0, 6080}, {2.5, 2580}, {0.0, 80}, {0.0015, 81}, {-3.0, 80}};
  for (const auto& c : cases) {
    FlashState f;
    EXPECT_EQ(f.post("x", "#000000", c.secs, 100.0), c.ms) << c.secs;
  }
}

TEST(Flash, ShownUntilItsEndThenClearedByItsOwnTimer) {
  FlashState f;
  EXPECT_EQ(f.current(0.0), "");
  f.post("hello", toolkit::OK, 5.0, 10.0);
  EXPECT_EQ(f.seq, 1u);
  EXPECT_EQ(f.color, toolkit::OK);
  EXPECT_EQ(f.current(10.0), "hello");
  EXPECT_EQ(f.current(14.99), "hello");
  EXPECT_EQ(f.current(15.0), "");  // gone at its end, whatever the timer does
  EXPECT_TRUE(f.expire(1, 15.08));
  EXPECT_EQ(f.text, "");
}

TEST(Flash, ANewerNoticeOwnsTheLine) {
  FlashState f;
  f.post("first", toolkit::OK, 5.0, 0.0);
  f.post("second", toolkit::MUTED, 5.0, 1.0);
  EXPECT_EQ(f.current(1.0), "second");
  EXPECT_EQ(f.color, toolkit::MUTED);
  EXPECT_FALSE(f.expire(1, 5.08));  // the first timer finds a newer notice
  EXPECT_EQ(f.current(5.08), "second");
  EXPECT_TRUE(f.expire(2, 6.08));
  EXPECT_EQ(f.current(6.08), "");
}

TEST(Flash, SameTextTwiceOnlyTheSecondTimerClears) {
  FlashState f;
  f.post("same", toolkit::OK, 5.0, 0.0);
  f.post("same", toolkit::OK, 5.0, 2.0);
  EXPECT_FALSE(f.expire(1, 5.08));
  EXPECT_EQ(f.current(5.08), "same");
  EXPECT_TRUE(f.expire(2, 7.08));
}

TEST(Flash, ZeroSecondsShowsNothing) {
  FlashState f;
  f.post("gone", toolkit::OK, 0.0, 3.0);
  EXPECT_EQ(f.current(3.0), "");
  EXPECT_TRUE(f.expire(1, 3.08));
}

TEST(Flash, EarlyTimersWithinTheSlackClear) {
  FlashState f;
  f.post("n", toolkit::OK, 5.0, 0.0);
  EXPECT_FALSE(f.expire(1, 4.9));  // 100 ms early: left as it is
  EXPECT_EQ(f.text, "n");
  EXPECT_EQ(f.current(5.0), "");
  EXPECT_TRUE(f.expire(1, 4.97));  // 30 ms early: within the slack
  EXPECT_EQ(f.text, "");
}

}  // namespace
}  // namespace meridoka::window
