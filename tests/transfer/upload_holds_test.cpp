// The registry of upload ids in work, alone: holds and their release, the take-over of a holder
// whose phone has gone quiet, one beginning at a time per id, and the reset between tests.
#include "backend/transfer/upload_holds.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

namespace meridoka::transfer {
namespace {

class UploadHolds : public ::testing::Test {
 protected:
  void SetUp() override { reset_upload_holds(); }
  void TearDown() override { reset_upload_holds(); }
};

TEST_F(UploadHolds, AnIdIsHeldUntilItsLastHolderLetsGo) {
  {
    UidHold one, two, other;
    EXPECT_TRUE(one.take("u1", false));
    EXPECT_TRUE(two.take("u1", false)) << "a shared hold beside another";
    EXPECT_TRUE(other.take("u2", true));
    EXPECT_EQ(upload_holds_in_use(), 2u);
    UidHold late;
    EXPECT_FALSE(late.take("u1", true)) << "exclusive while held";
    one.release();
    EXPECT_FALSE(late.take("u1", true)) << "still held by the second";
    two.release();
    EXPECT_TRUE(late.take("u1", true));
  }
  EXPECT_EQ(upload_holds_in_use(), 0u) << "the guards let go at their end";
  UidHold none;
  EXPECT_TRUE(none.take("", true));
  EXPECT_TRUE(none.take_over("", -1));
  EXPECT_EQ(upload_holds_in_use(), 0u) << "a one-shot upload is never held";
}

TEST_F(UploadHolds, ATakeOverEndsAQuietHolderAndWaitsForItToLetGo) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::promise<void> held;
  std::atomic<bool> read_ended{false};
  // The older request: holds the id and blocks reading its socket, as a body read does.
  std::thread older([&] {
    UidHold hold;
    hold.take("u1", false, pair[0]);
    held.set_value();
    char c;
    while (::read(pair[0], &c, 1) > 0) {
    }
    read_ended = true;
  });
  held.get_future().wait();
  UidHold newer;
  EXPECT_TRUE(newer.take_over("u1", pair[1]));
  EXPECT_TRUE(read_ended) << "the older request's socket was shut down";
  older.join();
  UidHold third;
  EXPECT_FALSE(third.take("u1", true)) << "the newer request holds the id now";
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(UploadHolds, OneBeginningPerIdAtATimeAndResetFreesAll) {
  std::optional<UidStart> first;
  first.emplace("u1");
  std::atomic<bool> second_began{false};
  std::thread second([&] {
    UidStart start("u1");
    second_began = true;
  });
  UidStart other("u2");  // another id begins meanwhile
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_began);
  first->done();
  second.join();
  EXPECT_TRUE(second_began);

  UidHold stuck;
  ASSERT_TRUE(stuck.take("u3", false));
  EXPECT_EQ(upload_holds_in_use(), 2u);
  reset_upload_holds();
  EXPECT_EQ(upload_holds_in_use(), 0u);
  UidStart after_reset("u2");  // would wait for ever without the reset
  UidHold again;
  EXPECT_TRUE(again.take("u3", true));
}

}  // namespace
}  // namespace meridoka::transfer
