// Kept texts of the parts of a document: reused only for a part that is exactly what it was.
#include "base/part_texts.h"

#include <gtest/gtest.h>

#include <functional>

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

// A trusted round copies the stretch of the last text that its list still holds: new records in
// front, records cut from the end, a record changed and forgotten, and shapes where the stretch
// cannot stand for the list (two lists, a part that is not an object) must all come out as the
// whole document written afresh.
TEST(PartTexts, TrustedRoundsReuseTheLastTextExactly) {
  PartTexts texts;
  Json doc{{"files", Json::array()}, {"devices", Json{{"d1", Json{{"name", "Mi"}}}}}};
  // Looked up each time: adding a member to the document moves its members.
  auto files_ = [&doc]() -> Json& { return doc["files"]; };
  auto rec = [](int i) { return Json{{"id", "r" + std::to_string(i)}, {"n", i}, {"t", "文字"}}; };
  for (int i = 0; i < 6; ++i) files_().push_back(rec(i));
  ASSERT_EQ(file_text_with_parts(doc, texts), python_json_text(doc, 1));
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"one in front", [&] { files_().insert(files_().begin(), rec(10)); }},
      {"two in front, one cut", [&] {
         files_().insert(files_().begin(), rec(11));
         files_().insert(files_().begin(), rec(12));
         files_().erase(files_().end() - 1);
       }},
      {"nothing changed", [] {}},
      {"one changed and forgotten", [&] {
         files_()[3]["n"] = 99.5;
         texts.forget(files_()[3]);
       }},
      {"one in front after that", [&] { files_().insert(files_().begin(), rec(13)); }},
      {"the last cut", [&] { files_().erase(files_().end() - 1); }},
      {"a second list", [&] { doc["more"] = Json::array({rec(20)}); }},
      {"the second list changed", [&] {
         doc["more"][0]["n"] = 21;
         texts.forget(doc["more"][0]);
       }},
      {"back to one list", [&] { doc.erase("more"); }},
      {"a part that is not an object", [&] { files_().push_back(5); }},
      {"that part changed", [&] { files_().back() = 6; }},
      {"emptied", [&] { files_() = Json::array(); }},
      {"one again", [&] { files_().push_back(rec(30)); }},
  };
  for (auto& step : steps) {
    step.change();
    EXPECT_EQ(file_text_with_parts(doc, texts, true), python_json_text(doc, 1)) << step.what;
    EXPECT_EQ(file_text_with_parts(doc, texts, true), python_json_text(doc, 1)) << step.what << ", twice";
    // The copies the round's texts were made from, in the list's order, for a document of one
    // list of records.
    bool one_list = !doc.contains("more") && !files_().empty();
    for (const auto& part : files_()) one_list = one_list && part.is_object();
    const auto shared = texts.run_copies(files_());
    ASSERT_EQ(shared != nullptr, one_list) << step.what;
    if (!one_list) continue;
    const auto& copies = *shared;
    ASSERT_EQ(copies.size(), files_().size()) << step.what;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      EXPECT_TRUE(same_json_exactly(*copies[i], files_()[i])) << step.what << " " << i;
      EXPECT_EQ(copies[i], texts.made_from(files_()[i])) << step.what << " " << i;
    }
    // Shared, not copied: the same copies, with or without the ids checked again.
    EXPECT_EQ(texts.run_copies(files_()), shared) << step.what;
    EXPECT_EQ(texts.run_copies(files_(), true), shared) << step.what;
  }
}

// The record at an address can be another record than the one a kept text was made from (a
// dropped record's members reused by a new one): a text or copy taken on trust is refused when
// the ids differ, in every trusted path.
TEST(PartTexts, AKeptTextOfAnotherIdIsNeverTakenOnTrust) {
  auto rec = [](const std::string& id, int n) { return Json{{"id", id}, {"n", n}}; };
  // Another record where the first one's members are: its members rewritten in place.
  auto become = [](Json& part, const std::string& id, int n) {
    part["id"] = id;
    part["n"] = n;
  };
  const PartTexts::Make make = [](const Json& p) { return wire_dump(p); };
  {
    PartTexts texts;
    Json part = rec("a", 1);
    (void)texts.kept_text(part, make);
    ASSERT_EQ(texts.made_from(part)->at("id"), "a");
    become(part, "b", 2);
    EXPECT_EQ(texts.made_from(part), nullptr) << "a copy of another record";
    EXPECT_EQ(texts.kept_text(part, make), wire_dump(part));
    EXPECT_EQ(texts.made_from(part)->at("id"), "b");
  }
  for (int at : {0, 3}) {  // a record made anew in front, and one in the stretch copied whole
    PartTexts texts;
    Json doc{{"files", Json::array()}};
    for (int i = 0; i < 5; ++i) doc["files"].push_back(rec("r" + std::to_string(i), i));
    ASSERT_EQ(file_text_with_parts(doc, texts, true), python_json_text(doc, 1));
    doc["files"].insert(doc["files"].begin(), rec("new", 9));
    ASSERT_EQ(file_text_with_parts(doc, texts, true), python_json_text(doc, 1));
    become(doc["files"][at], "other", 7);
    EXPECT_EQ(texts.run_copies(doc["files"]), nullptr) << at;
    {
      // Even a caller that vouches for the ids is refused a list of another shape.
      Json fewer = doc["files"];
      fewer.erase(fewer.end() - 1);
      EXPECT_EQ(texts.run_copies(fewer, true), nullptr) << at;
      Json moved = doc["files"];
      EXPECT_EQ(texts.run_copies(moved, true), nullptr) << at << ": a copy's records are elsewhere";
    }
    EXPECT_EQ(file_text_with_parts(doc, texts, true), python_json_text(doc, 1)) << at;
    const auto copies = texts.run_copies(doc["files"]);
    ASSERT_TRUE(copies) << at;
    EXPECT_EQ((*copies)[at]->at("id"), "other") << at;
  }
}

}  // namespace
}  // namespace meridoka::base
