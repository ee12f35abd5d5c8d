// The part record in the store's form: every member under the key the store and its sweep
// read, and a record stored in that form read back whole; members missing or of another type
// read as empty.
#include "backend/transfer/part_record.h"

#include <gtest/gtest.h>

#include "backend/store/parts.h"

namespace meridoka::transfer {
namespace {

TEST(PartRecords, KeptUnderTheStoresKeysAndReadBack) {
  const Json stored = {{"path", "/recv/项目/a.bin.part"}, {"stored", "项目/a.bin"}, {"total", 5000000000LL},
                       {"id", "0123456789ab"}, {"item_name", "项目/a.bin"}, {"dev", "小米"},
                       {"did", "abcdef0123456789"}, {"rel", "项目/a.bin"}, {"cat", ""},
                       {"sha", std::string(64, 'e')}, {"renamed", true}};
  store::_part_put("rec-1", stored);
  auto rec = part_record("rec-1");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->path, "/recv/项目/a.bin.part");
  EXPECT_EQ(rec->stored, "项目/a.bin");
  EXPECT_EQ(rec->total, 5000000000LL);
  EXPECT_EQ(rec->id, "0123456789ab");
  EXPECT_EQ(rec->item_name, "项目/a.bin");
  EXPECT_EQ(rec->dev, "小米");
  EXPECT_EQ(rec->did, "abcdef0123456789");
  EXPECT_EQ(rec->rel, "项目/a.bin");
  EXPECT_EQ(rec->cat, "");
  EXPECT_EQ(rec->sha, std::string(64, 'e'));
  EXPECT_TRUE(rec->renamed);

  keep_part_record("rec-2", *rec);
  Json again = *store::_part_get("rec-2");
  EXPECT_TRUE(again.contains("ts"));
  again.erase("ts");
  EXPECT_EQ(again, stored);

  store::_part_put("rec-3", Json{{"path", "p"}, {"id", 7}, {"total", "10"}, {"renamed", "yes"}});
  rec = part_record("rec-3");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->path, "p");
  EXPECT_EQ(rec->id, "");
  EXPECT_EQ(rec->total, -1);
  EXPECT_FALSE(rec->renamed);
  EXPECT_FALSE(part_record("never-kept"));
  for (const char* uid : {"rec-1", "rec-2", "rec-3"}) store::_part_drop(uid);
}

}  // namespace
}  // namespace meridoka::transfer
