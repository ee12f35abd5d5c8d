// The header's device label and the phone labels of list rows, phone names escaped.
#include <gtest/gtest.h>

#include <mutex>

#include "backend/phones/devices.h"
#include "base/json.h"
#include "desktop/toolkit/style.h"
#include "desktop/window/device_label.h"
#include "tests/window/live_fixture.h"

namespace meridoka::window {
namespace {

using DeviceLabel = testing::LangTest;

// The tests build each online-phone entry here with just two fields, so a label state can only
// depend on the name and on whether the phone is ticked.
Json phone(const char* name, bool selected) { return Json{{"name", name}, {"selected", selected}}; }

// The state is a pair of text and colour, worked out from the whole list. Three ticked phones give
// the group label in TEAL, while one ticked among three gives that phone's own name in INK. A long
// name stays whole here, unlike in the row labels.
TEST_F(DeviceLabel, StateForTheOnlinePhones) {
  const std::string teal(toolkit::TEAL), ink(toolkit::INK), idle(DEV_IDLE);
  struct Case {
    const char* what;
    Json online;
    std::pair<std::string, std::string> want;
  } cases[] = {
      {"none online", Json::array(), {"等待手机连接", idle}},
      {"one, nothing ticked", Json::array({phone("Pixel 8 Pro of a very long name", true)}),
       {"Pixel 8 Pro of a very long name", ink}},
      {"one without a name", Json::array({phone("", true)}), {"手机", ink}},
      {"three receive", Json::array({phone("a", true), phone("b", true), phone("c", true)}), {"群发模式", teal}},
      {"one of three ticked", Json::array({phone("a", false), phone("b", true), phone("c", false)}), {"b", ink}},
      {"not a list", Json::object(), {"等待手机连接", idle}},
      {"right-to-left override", Json::array({phone("evil\u202Etxt.exe", true)}), {"evil\\u202Etxt.exe", ink}},
  };
  for (const auto& c : cases) EXPECT_EQ(dev_label_state(c.online), c.want) << c.what;
}

TEST(EscapeLabel, ControlAndBidiCharactersAreWrittenOut) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Pixel", "Pixel"},
      {"小米 14", "小米 14"},
      {"a\nb", "a\\u000Ab"},
      {"bell\x07", "bell\\u0007"},
      {"del\x7F", "del\\u007F"},
      {"c1\u0085", "c1\\u0085"},
      {"\u200Fmark\u200E", "\\u200Fmark\\u200E"},
      {"iso\u2067x\u2069", "iso\\u2067x\\u2069"},
      {"ar\u061C", "ar\\u061C"},
      {"line\u2028sep", "line\\u2028sep"},
      {"עברית", "עברית"},  // right-to-left letters themselves are names, not marks
  };
  for (const auto& c : cases) EXPECT_EQ(escape_label(c.in), c.want) << c.in;
}

// A name in the entry is trimmed and used first; a blank one falls back to the registry through
// devid, whose upper-case form still finds the lower-case key. "Galaxy S24 Ultra" keeps ten
// characters and gains an ellipsis.
TEST_F(DeviceLabel, RowLabelFromTheEntryOrTheRegistry) {
  phones::put_device_for_test("0123456789abcdef", Json{{"id", "0123456789abcdef"}, {"name", "  Registered  "}, {"ts", 1.0}});
  struct Case {
    Json entry;
    std::string want;
  } cases[] = {
      {Json{{"dev", "  Pixel  "}}, "Pixel"},
      {Json{{"dev", "Galaxy S24 Ultra"}}, "Galaxy S24…"},
      {Json{{"dev", ""}, {"devid", "0123456789ABCDEF"}}, "Registered"},
      {Json{{"dev", " "}, {"devid", "fedcba9876543210"}}, ""},
      {Json{{"devid", ""}}, ""},
      {Json{{"dev", "x\u202Ey"}}, "x\\u202Ey"},
      {Json{{"dev", 5}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dev_label(c.entry), c.want) << c.entry.dump();
  // The registered phone would outlive this test. A failed EXPECT does not return, so the erase is
  // still reached.
  phones::erase_device_for_test("0123456789abcdef");
}

}  // namespace
}  // namespace meridoka::window
