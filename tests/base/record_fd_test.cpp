// The record accessors on records of every shape, and the owning file descriptor.
#include "base/record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace meridoka::base {
namespace {

TEST(Record, AccessorsGiveNeutralValuesForAbsentAndMistypedMembers) {
  const Json rec = Json::parse(R"({"s": "x", "n": 2.75, "i": 7, "neg": -3, "b": true, "z": 0, "e": "", "a": [],
                                   "o": {"k": 1}, "nul": null, "big": 1e300})");
  EXPECT_EQ(text_of(rec, "s"), "x");
  EXPECT_EQ(text_of(rec, "n"), "");
  EXPECT_EQ(text_of(rec, "gone"), "");
  EXPECT_EQ(text_of(Json::array({1}), "s"), "");
  EXPECT_EQ(text_of(Json("text"), "s"), "");
  EXPECT_DOUBLE_EQ(number_of(rec, "n"), 2.75);
  EXPECT_DOUBLE_EQ(number_of(rec, "i"), 7.0);
  EXPECT_DOUBLE_EQ(number_of(rec, "s", -1.0), -1.0);
  EXPECT_DOUBLE_EQ(number_of(Json(nullptr), "n", 4.0), 4.0);
  EXPECT_EQ(int_of(rec, "i"), 7);
  EXPECT_EQ(int_of(rec, "n"), 2);
  EXPECT_EQ(int_of(rec, "neg"), -3);
  EXPECT_EQ(int_of(rec, "b", -1), -1);
  EXPECT_EQ(int_of(rec, "gone", -1), -1);

  struct {
    const char* key;
    bool truth;
  } cases[] = {{"s", true}, {"n", true}, {"b", true}, {"o", true}, {"z", false}, {"e", false},
               {"a", false}, {"nul", false}, {"gone", false}};
  for (const auto& c : cases) EXPECT_EQ(flag_of(rec, c.key), c.truth) << c.key;
  EXPECT_FALSE(truthy(Json(0.0)));
  EXPECT_TRUE(truthy(Json(-0.5)));
  EXPECT_FALSE(flag_of(Json::array(), "s"));
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b.close_now(), 0);
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(b.close_now(), 0);  // nothing left to close
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed exactly by close_now, not twice
  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  {
    UniqueFd c(kept);
    EXPECT_EQ(c.release(), kept);
  }
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);  // released: still open
  ::close(kept);
}

}  // namespace
}  // namespace meridoka::base
