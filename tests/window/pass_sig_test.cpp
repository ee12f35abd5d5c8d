// The split of the shared list and the change signature that decides when lists are drawn.
#include <gtest/gtest.h>

#include "base/json.h"
#include "desktop/window/pass_sig.h"

namespace meridoka::window {
namespace {

Json items() {
  return Json::parse(R"([
    {"id": "f1", "kind": "file", "sender": "电脑", "size": 10, "got": false},
    {"id": "t1", "kind": "text", "sender": "电脑", "text": "hi"},
    {"id": "p1", "kind": "file", "sender": "手机", "size": 2048},
    {"id": "b1", "kind": "file", "sender": "蓝牙"},
    {"id": "n1", "kind": "file"},
    {"id": "f2", "kind": "file", "sender": "电脑", "size": 0}
  ])");
}

TEST(SplitItems, PcFilesPcTextsAndTheRest) {
  ListSplit s = split_items(items());
  ASSERT_EQ(s.out.size(), 2u);
  EXPECT_EQ(s.out[0]["id"], "f1");
  EXPECT_EQ(s.out[1]["id"], "f2");
  ASSERT_EQ(s.out_texts.size(), 1u);
  ASSERT_EQ(s.inc.size(), 3u);  // an item without a sender lands in the inbox
  EXPECT_EQ(s.inc[2]["id"], "n1");
}

TEST(PassSig, ComponentsAsDrawn) {
  ListSplit s = split_items(items());
  Json prog = Json::parse(R"([{"id": "u1", "done": 512, "size": 4096, "receiving": true}])");
  Json inc = prog;
  for (const Json& it : s.inc) inc.push_back(it);
  PassSig sig = make_sig(s.out, s.out_texts, inc, prog, 7);
  EXPECT_EQ(sig.out, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(sig.texts, (std::vector<std::string>{"t1"}));
  EXPECT_EQ(sig.inc, (std::vector<std::string>{"u14096", "p12048", "b10", "n10"}));
  EXPECT_EQ(sig.prog, (std::vector<std::string>{"u1:512"}));
  EXPECT_EQ(sig.flash, 7u);
}

TEST(PassSig, WhatRenewsTheDrawing) {
  Json base = items();
  auto sig_of = [](const Json& list, std::uint64_t flash = 0, const Json& prog = Json::array()) {
    ListSplit s = split_items(list);
    Json inc = prog;
    for (const Json& it : s.inc) inc.push_back(it);
    return make_sig(s.out, s.out_texts, inc, prog, flash);
  };
  PassSig first = sig_of(base);
  DrawGate gate;
  EXPECT_TRUE(gate.due(first));  // a first pass always draws
  gate.drawn(first);
  EXPECT_FALSE(gate.due(sig_of(base)));  // unchanged: nothing drawn

  Json marked = base;
  marked[0]["got"] = 1700000000.0;  // a delivery mark alone
  marked[0]["got_dev"] = Json{{"a", 1.0}};
  marked[2]["dev"] = "Renamed phone";  // a phone name alone
  EXPECT_FALSE(gate.due(sig_of(marked)));

  Json removed = base;
  removed.erase(removed.begin());  // a finished send removed ...
  EXPECT_TRUE(gate.due(sig_of(removed, 1)));  // ... with its notice
  EXPECT_TRUE(gate.due(sig_of(base, 1)));     // a notice alone
  Json grown = base;
  grown[2]["size"] = 4096;
  EXPECT_TRUE(gate.due(sig_of(grown)));  // an inbox entry changes size
  EXPECT_TRUE(gate.due(sig_of(base, 0, Json::parse(R"([{"id": "u", "done": 1}])"))));
  EXPECT_FALSE(gate.due(sig_of(base)));

  gate.reset();  // force_refresh, or a drawing that failed
  EXPECT_TRUE(gate.due(sig_of(base)));
}

}  // namespace
}  // namespace meridoka::window
