// The wire text of answers to phones.
#include "base/wire_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace meridoka::base {
namespace {

// Holds the JSON writers to exact text, down to the spaces after commas and colons. Strings and
// floats are checked alone and then inside whole values, whose members keep the order they were
// added in. The indented layout has its own writer, and the writer that leaves members out is
// measured against the ordinary one.
TEST(WireJson, SeparatorsOrderAndNonAscii) {
  Json v = Json::object();
  v["ok"] = true;
  v["name"] = "文字消息";
  v["list"] = Json::array({1, "a", nullptr, Json::object(), Json::array()});
  EXPECT_EQ(wire_dump(v), "{\"ok\": true, \"name\": \"文字消息\", \"list\": [1, \"a\", null, {}, []]}");
}

TEST(WireJson, EscapesAsPythonDoes) {
  EXPECT_EQ(wire_string("a\"b\\c\n\r\t\b\f\x01\x1f\x7f/"), "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\x7f/\"");
  EXPECT_EQ(wire_string("\xe2\x80\xa8"), "\"\xe2\x80\xa8\"");
}

TEST(WireJson, InvalidUtf8BecomesReplacementCharacter) {
  // 0xC3 opens a two-byte sequence that is never finished and 0xFF can start none. Keys are
  // repaired just as values are.
  Json v = {{"n", std::string("a\xc3")}, {std::string("k\xff"), 1}};
  EXPECT_EQ(wire_dump(v), "{\"n\": \"a\xEF\xBF\xBD\", \"k\xEF\xBF\xBD\": 1}");
}

TEST(WireJson, FloatsAsPythonRepr) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {5.0, "5.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1766257324.123456, "1766257324.123456"},
      {1e16, "1e+16"},
      {1234567890123456.0, "1234567890123456.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
  };
  // Plain notation runs from 0.0001 to below 1e16; outside it the exponent has a sign and at least
  // two digits, so 0.00001 gives 1e-05. Comparing texts also tells -0.0 from 0.0 and lets NaN be
  // checked, which equals nothing as a number.
  for (const auto& c : cases) EXPECT_EQ(python_float(c.v), c.text) << c.text;
  EXPECT_EQ(wire_dump(Json{{"rate", 5.0}, {"n", 5}}), "{\"rate\": 5.0, \"n\": 5}");
}

TEST(WireJson, IndentedLayoutMatchesPythonDump) {
  Json v = {{"a", Json::array({1, 2})}, {"b", Json::object()}};
  EXPECT_EQ(python_json_text(v, 2), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
  EXPECT_EQ(python_json_text(v, -1), "{\"a\": [1, 2], \"b\": {}}");
}

// Written straight from the object, the text is the one of a copy without those members.
TEST(WireJson, DumpWithoutMembersIsTheDumpOfTheObjectWithoutThem) {
  const Json cases[] = {
      Json::parse(R"({"id": "a", "src": "/x", "name": "旅行.jpg", "size": 5, "ts": 1.5, "got_dev": {"p": 2.0}})"),
      Json::parse(R"({"src": "/x", "stored": "y"})"),
      Json::parse(R"({"to": ["p", "q"], "meta": {"src": "kept inside"}, "dropped_dev": {}, "n": null})"),
      Json::parse(R"({})"),
      Json::parse(R"([1, {"src": 2}])"),
      Json("text"),
  };
  for (const Json& c : cases) {
    Json copy = c;
    if (copy.is_object()) {
      // Only members of the outermost object go: the "src" inside "meta" stays, and so does the
      // one inside the array, which is not an object itself.
      for (const char* k : {"src", "stored", "got_dev", "dropped_dev"}) copy.erase(k);
    }
    EXPECT_EQ(wire_dump_without(c, {"src", "stored", "got_dev", "dropped_dev"}), wire_dump(copy)) << c.dump();
  }
}

}  // namespace
}  // namespace meridoka::base
