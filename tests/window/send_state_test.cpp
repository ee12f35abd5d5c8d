// The completion rule of PC sends: single sends by the item's marks, group sends by every
// addressed phone's marks.
#include <gtest/gtest.h>

#include "base/json.h"
#include "desktop/window/send_state.h"

namespace meridoka::window {
namespace {

// An empty result means the send still waits. A missing, null or empty "to" makes it a single
// send, where "got" wins over "dropped" and a false mark counts as unset. With ["a", "b"]
// addressed, a mark from "a" alone leaves "b" open and gives "", while "a" got and "b" dropped
// settles both and gives "done".
TEST(OutDoneState, TableOfSends) {
  struct Case {
    const char* what;
    const char* record;
    const char* want;
  } cases[] = {
      {"no fields", R"({})", ""},
      {"single, got", R"({"to": [], "got": 1700000000.5})", "done"},
      {"single, to null, got", R"({"to": null, "got": 1.0})", "done"},
      {"single, got false, dropped", R"({"got": false, "dropped": 17.0})", "canceled"},
      {"single, both marks", R"({"got": 5.0, "dropped": 6.0})", "done"},
      {"single, nothing yet", R"({"got": false})", ""},
      {"group, one of two got", R"({"to": ["a", "b"], "got_dev": {"a": 1.0}})", ""},
      {"group, got and dropped", R"({"to": ["a", "b"], "got_dev": {"a": 1.0}, "dropped_dev": {"b": 2.0}})",
       "done"},
      {"group, all dropped", R"({"to": ["a", "b"], "dropped_dev": {"a": 1.0, "b": 2.0}})", "canceled"},
      {"group, other phone's mark", R"({"to": ["a"], "got_dev": {"c": 1.0}})", ""},
      {"group ignores item marks", R"({"to": ["a"], "got": 1.0, "dropped": 1.0})", ""},
      {"group, false mark", R"({"to": ["a"], "got_dev": {"a": 0}})", ""},
      {"group, both marks on a target", R"({"to": ["a"], "got_dev": {"a": 1.0}, "dropped_dev": {"a": 2.0}})",
       "done"},
      {"group, same phone twice", R"({"to": ["a", "a"], "dropped_dev": {"a": 1.0}})", "canceled"},
      {"group, marks maps null", R"({"to": ["a"], "got_dev": null, "dropped_dev": null})", ""},
      {"group, a target that is no text", R"({"to": [7], "got_dev": {"7": 1.0}})", ""},
  };
  // The row's description is printed on a mismatch, since the compared states alone would not tell
  // which record failed.
  for (const auto& c : cases)
    EXPECT_EQ(out_done_state(Json::parse(c.record)), c.want) << c.what;
}

// A null or array record must give the waiting state and not throw.
TEST(OutDoneState, NonObjectsWait) {
  EXPECT_EQ(out_done_state(Json()), "");
  EXPECT_EQ(out_done_state(Json::array()), "");
  // Here "to" is text and not a list, so the record counts as a single send and its own "got" mark
  // decides.
  EXPECT_EQ(out_done_state(Json::parse(R"({"to": "a", "got": 1})")), "done");
}

}  // namespace
}  // namespace meridoka::window
