// Live upload progress: rate and time left over sampling intervals, with a fixed clock.
#include "backend/store/progress.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace meridoka::store {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  double T = 1700000000.0;
  void SetUp() override { at(T); }
  void TearDown() override {
    for (const auto& e : upload_progress()) _up_end(e["id"].get<std::string>());
    base::set_clock_for_test(nullptr);
  }
  void at(double t) {
    base::set_clock_for_test([t] { return t; });
  }
  static Json entry(const std::string& iid) {
    for (const auto& e : upload_progress())
      if (e["id"] == iid) return e;
    return nullptr;
  }
};

TEST_F(ProgressTest, NewEntryHoldsEveryKeyInOrder) {
  EXPECT_EQ(upload_progress(), Json::array());
  _up_begin("a1b2c3d4e5f6", "视频.mp4", 4000000, "手机", 250, "Pixel");
  Json e = entry("a1b2c3d4e5f6");
  EXPECT_EQ(e.dump(), Json({{"id", "a1b2c3d4e5f6"}, {"name", "视频.mp4"}, {"size", 4000000}, {"done", 250},
                            {"sender", "手机"}, {"dev", "Pixel"}, {"ts", T}, {"receiving", true},
                            {"_last_t", T}, {"_last_done", 250}, {"rate", 0.0}, {"eta", 0}})
                          .dump());
  EXPECT_TRUE(e["rate"].is_number_float());

  // A copy is the caller's own.
  Json copies = upload_progress();
  copies[0]["done"] = 1;
  EXPECT_EQ(entry("a1b2c3d4e5f6")["done"], 250);
}

TEST_F(ProgressTest, RateAndTimeLeftPerInterval) {
  _up_begin("up", "f.bin", 4000000, "手机");
  struct Step {
    double t;
    std::int64_t done;
    double rate;
    std::int64_t eta;
    double last_t;
  } steps[] = {
      {T + 0.2, 400000, 0.0, 0, T},                     // too soon: only done moves
      {T + 0.5, 1000000, 2000000.0, 1, T + 0.5},        // 1e6 bytes in 0.5 s, 3e6 left: 1.5 s
      {T + 1.5, 1000000, 2000000.0, 1, T + 1.5},        // no bytes: rate kept, interval moves
      {T + 2.5, 2000000, 1000000.0, 2, T + 2.5},        // 1e6 bytes in 1 s, 2e6 left
      {T + 3.0, 4500000, 5000000.0, 0, T + 3.0},        // past the size: nothing left
  };
  for (const auto& s : steps) {
    at(s.t);
    _up_step("up", s.done);
    Json e = entry("up");
    EXPECT_EQ(e["done"], s.done) << s.t - T;
    EXPECT_DOUBLE_EQ(e["rate"].get<double>(), s.rate) << s.t - T;
    EXPECT_EQ(e["eta"], s.eta) << s.t - T;
    EXPECT_DOUBLE_EQ(e["_last_t"].get<double>(), s.last_t) << s.t - T;
  }
}

TEST_F(ProgressTest, ResumeCountsOnlyNewBytesAndKeepsItsPlace) {
  _up_begin("first", "a", 10, "手机");
  _up_begin("resumed", "b", 3000000, "手机", 1000000);
  _up_begin("last", "c", 10, "手机");
  at(T + 1.0);
  _up_step("resumed", 1500000);
  EXPECT_DOUBLE_EQ(entry("resumed")["rate"].get<double>(), 500000.0);
  EXPECT_EQ(entry("resumed")["eta"], 3);

  // A second request for the same item replaces the entry in its place.
  _up_begin("resumed", "b", 3000000, "手机", 1600000);
  Json order = Json::array();
  for (const auto& e : upload_progress()) order.push_back(e["id"]);
  EXPECT_EQ(order, Json({"first", "resumed", "last"}));
  EXPECT_EQ(entry("resumed")["rate"], 0.0);
}

// An upload sent in pieces is one row from its first byte to its last: a piece that arrives whole
// leaves the row and its rate for the next; a row whose next piece does not come is dropped.
TEST_F(ProgressTest, PiecesOfOneUploadKeepOneRowAndItsRate) {
  _up_begin("first", "a", 10, "手机");
  _up_begin("pieces", "p", 3000000, "手机");
  at(T + 1.0);
  _up_step("pieces", 1000000);
  _up_pause("pieces");
  at(T + 1.2);
  EXPECT_EQ(entry("pieces")["done"], 1000000) << "the row stays between pieces";
  _up_begin("pieces", "p", 3000000, "手机", 1000000);
  EXPECT_DOUBLE_EQ(entry("pieces")["rate"].get<double>(), 1000000.0);
  EXPECT_EQ(entry("pieces")["eta"], 2);
  EXPECT_DOUBLE_EQ(entry("pieces")["_last_t"].get<double>(), T + 1.2) << "the gap is not counted";
  at(T + 2.2);
  _up_step("pieces", 2000000);
  EXPECT_DOUBLE_EQ(entry("pieces")["rate"].get<double>(), 1000000.0);

  // A piece at other bytes than the row held (a cut and a resume) starts the row again.
  _up_pause("pieces");
  _up_begin("pieces", "p", 3000000, "手机", 1500000);
  EXPECT_EQ(entry("pieces")["rate"], 0.0);

  // A row whose next piece does not come goes after the gap; the others stay.
  _up_pause("pieces");
  at(T + 2.2 + UP_PIECE_GAP_SECS);
  EXPECT_FALSE(entry("pieces").is_null());
  at(T + 2.3 + UP_PIECE_GAP_SECS);
  EXPECT_TRUE(entry("pieces").is_null());
  EXPECT_FALSE(entry("first").is_null());
  // A later first piece of the same id is a new row.
  _up_begin("pieces", "p", 3000000, "手机", 2000000);
  EXPECT_EQ(entry("pieces")["rate"], 0.0);
  _up_pause("ghost");
  EXPECT_TRUE(entry("ghost").is_null());
}

TEST_F(ProgressTest, UnknownIdsChangeNothing) {
  _up_step("ghost", 100);
  _up_end("ghost");
  EXPECT_EQ(upload_progress(), Json::array());
  _up_begin("x", "n", 1, "手机");
  _up_end("x");
  _up_end("x");
  _up_step("x", 1);
  EXPECT_EQ(upload_progress(), Json::array());
}

}  // namespace
}  // namespace meridoka::store
