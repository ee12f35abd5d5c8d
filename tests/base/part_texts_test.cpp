// Kept texts of the parts of a document: reused only for a part that is exactly what it was.
#include "base/part_texts.h"

#include <gtest/gtest.h>

#include "base/wire_json.h"

namespace meridoka::base {
namespace {

TEST(PartTexts, AKeptTextIsUsedOnlyWhileItsPartIsExactlyTheSame) {
  PartTexts texts;
  int made = 0;
  const PartTexts::Make make = [&](const Json& p) {
    ++made;
    return wire_dump(p);
  };
  Json list = Json::array({Json{{"a", 1}}, Json{{"b", "x"}}});
  EXPECT_EQ(texts.text(list[0], make), "{\"a\": 1}");
  EXPECT_EQ(texts.text(list[1], make), "{\"b\": \"x\"}");
  texts.end_round();
  EXPECT_EQ(made, 2);

  // Moved within the list (a new head pushed in front): still the same parts.
  list.insert(list.begin(), Json{{"c", true}});
  for (const auto& p : list) (void)texts.text(p, make);
  texts.end_round();
  EXPECT_EQ(made, 3);

  // Changed in place, a whole number become a float, another context: made anew.
  list[1]["a"] = 1.0;
  EXPECT_EQ(texts.text(list[1], make), "{\"a\": 1.0}");
  EXPECT_EQ(texts.text(list[2], make, "TZ=UTC"), "{\"b\": \"x\"}");
  EXPECT_EQ(made, 5);
  texts.end_round();
  EXPECT_EQ(texts.text(list[2], make, "TZ=Asia/Shanghai"), "{\"b\": \"x\"}");
  EXPECT_EQ(made, 6);
  EXPECT_EQ(texts.text(Json::array({1}), make), "[1]") << "not an object: made every time";
  EXPECT_EQ(made, 7);
}

TEST(PartTexts, FileTextWithPartsIsTheWholeDocumentsText) {
  PartTexts texts;
  Json doc{{"files", Json::array({Json{{"id", "a"}, {"n", 1}}, Json{{"id", "b"}, {"t", "中文"}}, 5})},
           {"devices", Json{{"d1", Json{{"name", "Mi"}}}}},
           {"empty", Json::array()}};
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(file_text_with_parts(doc, texts), python_json_text(doc, 1)) << round;
    doc["files"][0]["n"] = round + 0.5;
  }
  EXPECT_EQ(file_text_with_parts(Json::object(), texts), "{}");
  EXPECT_EQ(file_text_with_parts(Json::array({1}), texts), python_json_text(Json::array({1}), 1));
}

}  // namespace
}  // namespace meridoka::base
