// The picker's natural order of phone names: digit runs by value in every script, text without
// regard to case, the most recent phone first among equal names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/dialogs/phone_order.h"

namespace meridoka::dialogs {
namespace {

int cmp(const std::string& a, const std::string& b) { return compare_keys(_dev_sort_key(a), _dev_sort_key(b)); }

TEST(PhoneOrder, KeysCompareAsTheNaturalOrderSays) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of compare(a, b)
  } cases[] = {
      {"手机 2", "手机 10", -1},
      {"手机 1", "手机 2", -1},
      {"手机", "手机 2", -1},           // the key of one is the beginning of the other
      {"手机2", "手机 2", -1},          // "手机" is shorter than "手机 "
      {"2a", "a2", -1},                 // a number before text at the same place
      {"Pixel", "pixel", 0},
      {"手机 02", "手机 2", 0},         // leading zeros do not count
      {"  手机 3  ", "手机 3", 0},      // blanks at the ends are dropped
      {"", "a", -1},                    // a blank name sorts first
      {"   ", "", 0},
      {"手机２", "手机１０", -1},       // full-width digits are numbers
      {"手机２", "手机 2", -1},
      {"x\U0001D7D0", "x3", -1},        // MATHEMATICAL BOLD DIGIT TWO is a decimal digit
      {"手机²", "手机2", 1},            // a superscript two is text, and text sorts after a number
      {"n000000000000000000000000000001", "n2", -1},       // runs of 30 digits by value
      {"n999999999999999999999999999999", "n1000000000000000000000000000000", -1},
      {"STRASSE", "straße", 0},         // case folding
      {"b", "a", 1},
  };
  for (const auto& c : cases) {
    const int got = cmp(c.a, c.b);
    EXPECT_EQ(got, c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(cmp(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(PhoneOrder, KeyPiecesAreDigitRunsAndText) {
  SortKey k = _dev_sort_key(" Phone 007x ");
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0].tag, 1);
  EXPECT_EQ(k[0].value, "phone ");
  EXPECT_EQ(k[1].tag, 0);
  EXPECT_EQ(k[1].value, "7");
  EXPECT_EQ(k[2].tag, 1);
  EXPECT_EQ(k[2].value, "x");
  EXPECT_TRUE(_dev_sort_key("").empty());
  // Bad UTF-8 never throws.
  EXPECT_NO_THROW(_dev_sort_key(std::string("\xff\xfe 1", 4)));
}

TEST(PhoneOrder, PhonesSortByNameThenMostRecentFirst) {
  Json devs = Json::array({
      {{"id", "a"}, {"name", "手机 10"}, {"ts", 5.0}},
      {{"id", "b"}, {"name", "pixel"}, {"ts", 1.0}},
      {{"id", "c"}, {"name", "Pixel"}, {"ts", 9.0}},
      {{"id", "d"}, {"name", "手机 2"}, {"ts", 3.0}},
      {{"id", "e"}, {"ts", 2.0}},                       // no name: first
      {{"id", "f"}, {"name", "Pixel"}},                 // no ts: after the same name with one
      {{"id", "g"}, {"name", "pixel"}, {"ts", 1.0}},    // equal in both: keeps its place after b
  });
  Json out = order_devices(devs);
  std::vector<std::string> ids;
  for (const auto& d : out) ids.push_back(d["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "c", "b", "g", "f", "d", "a"}));
}

}  // namespace
}  // namespace meridoka::dialogs
