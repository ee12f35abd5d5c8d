// Pruning of the shared list: age, duplicate uploads, vanished PC files and rejected names.
#include "backend/store/prune.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <random>

#include "backend/store/marks.h"
#include "backend/store/state.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class Pruning : public testing::StoreTest {
 protected:
  // Prunes a list of records and gives the ids that stay.
  std::vector<std::string> kept(const Json& files, bool* changed = nullptr) {
    Json doc{{"files", files}};
    bool c = store::_prune_records(doc);
    if (changed) *changed = c;
    std::vector<std::string> ids;
    for (const auto& r : doc["files"]) ids.push_back(r["id"]);
    return ids;
  }
  Json pc_file(const std::string& id, const fs::path& src, double ts) {
    return Json{{"id", id},  {"kind", "file"}, {"src", src.string()}, {"name", src.filename().string()},
                {"size", 1}, {"sender", "电脑"}, {"ts", ts},            {"got", 0}};
  }
};

using Ids = std::vector<std::string>;

TEST_F(Pruning, AgeLimitIsStrictAndUnreadableTimesNeverAge) {
  Json texts = Json::array();
  auto text = [](const std::string& id, Json ts) {
    Json r{{"id", id}, {"kind", "text"}, {"text", "x"}, {"sender", "电脑"}};
    if (!ts.is_null()) r["ts"] = ts;
    return r;
  };
  texts.push_back(text("week", T0 - store::RECORD_TTL));
  texts.push_back(text("week+1", T0 - store::RECORD_TTL - 1));
  texts.push_back(text("absent", nullptr));
  texts.push_back(text("zero", 0));
  texts.push_back(text("word", "abc"));
  texts.push_back(text("list", Json::array({1})));
  texts.push_back(text("numtext", " " + std::to_string(static_cast<long long>(T0) - store::RECORD_TTL - 10) + " "));
  bool changed = false;
  EXPECT_EQ(kept(texts, &changed), (Ids{"week", "absent", "zero", "word", "list"}));
  EXPECT_TRUE(changed);
  EXPECT_EQ(kept(Json::array({text("fresh", T0)}), &changed), Ids{"fresh"});
  EXPECT_FALSE(changed);
}

TEST_F(Pruning, RepeatedUploadsLeaveOneRecord) {
  struct Case {
    const char* what;
    Json files;
    Ids stay;
  } cases[] = {
      {"same stored, far apart: the one nearer the head stays",
       Json::array({upload("a", "x.jpg", T0, "x.jpg"), upload("b", "y.jpg", T0 - 5000, "x.jpg"),
                    upload("c", "z.jpg", T0 - 9000, "x.jpg")}),
       {"a"}},
      {"same key 599 s apart", Json::array({upload("a", "x.jpg", T0, "x(2).jpg"), upload("b", "x.jpg", T0 - 599, "x.jpg")}),
       {"a"}},
      {"same key 600 s apart", Json::array({upload("a", "x.jpg", T0, "x(2).jpg"), upload("b", "x.jpg", T0 - 600, "x.jpg")}),
       {"a", "b"}},
      {"t, t-400, t-700",
       Json::array({upload("a", "x.jpg", T0, "1"), upload("b", "x.jpg", T0 - 400, "2"), upload("c", "x.jpg", T0 - 700, "3")}),
       {"a", "c"}},
      {"two phone names", Json::array({upload("a", "x.jpg", T0, "1", "Pixel"), upload("b", "x.jpg", T0 - 1, "2", "Mi")}),
       {"a", "b"}},
      {"a key duplicate still claims its stored",
       Json::array({upload("a", "x.jpg", T0, "1"), upload("b", "x.jpg", T0 - 10, "2"), upload("c", "other", T0 - 9000, "2")}),
       {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.files), c.stay) << c.what;
}

TEST_F(Pruning, DifferentChecksumsAreNeverDuplicates) {
  auto with_sha = [](Json r, const char* sha) {
    r["sha256"] = sha;
    return r;
  };
  struct Case {
    const char* what;
    Json files;
    Ids stay;
  } cases[] = {
      {"same key, different content",
       Json::array({with_sha(upload("a", "x.jpg", T0, "1"), "aa"), with_sha(upload("b", "x.jpg", T0 - 10, "2"), "bb")}),
       {"a", "b"}},
      {"same key, same content",
       Json::array({with_sha(upload("a", "x.jpg", T0, "1"), "aa"), with_sha(upload("b", "x.jpg", T0 - 10, "2"), "aa")}),
       {"a"}},
      {"same key, one without checksum",
       Json::array({with_sha(upload("a", "x.jpg", T0, "1"), "aa"), upload("b", "x.jpg", T0 - 10, "2")}), {"a"}},
      {"same stored, different content",
       Json::array({with_sha(upload("a", "x.jpg", T0, "s"), "aa"), with_sha(upload("b", "y.jpg", T0 - 5000, "s"), "bb")}),
       {"a", "b"}},
      {"window runs from the newest record of the same content",
       Json::array({with_sha(upload("a", "x.jpg", T0, "1"), "aa"), with_sha(upload("b", "x.jpg", T0 - 400, "2"), "bb"),
                    with_sha(upload("c", "x.jpg", T0 - 700, "3"), "bb")}),
       {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.files), c.stay) << c.what;
}

TEST_F(Pruning, VanishedPcFilesGoAfterTenMinutes) {
  fs::path here = tmp / "here.txt";
  write_file(here, "x");
  fs::path gone = tmp / "gone.txt";
  Json bt{{"id", "bt"}, {"kind", "file"}, {"stored", "nothing.txt"}, {"name", "b"}, {"sender", "蓝牙"}, {"ts", T0 - 9000}};
  Json files = Json::array({pc_file("young", gone, T0 - 600), pc_file("old", gone, T0 - 601),
                            pc_file("exists", here, T0 - 90000), pc_file("no-ts", gone, 0), bt,
                            Json{{"id", "t1"}, {"kind", "text"}, {"text", "a"}, {"sender", "手机"}, {"ts", T0}},
                            Json{{"id", "t2"}, {"kind", "text"}, {"text", "a"}, {"sender", "手机"}, {"ts", T0 - 1}}});
  EXPECT_EQ(kept(files), (Ids{"young", "exists", "no-ts", "bt", "t1", "t2"}));
}

TEST_F(Pruning, AddSavesAndNewestRepeatStays) {
  write_file(store::folders().RECV / "x.jpg", "x");
  store::add_item(upload("old", "x.jpg", T0 - 30, "x.jpg"));
  clock = T0 + 5;
  Json again = upload("new", "x.jpg", clock, "x.jpg");
  store::add_item(again);
  Json files = store::load_state()["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["id"], "new");
  // Dropping a record never touches the received file.
  EXPECT_TRUE(fs::exists(store::folders().RECV / "x.jpg"));
}

TEST_F(Pruning, ListingSavesOnlyWhenSomethingChanged) {
  store::add_item(upload("a", "x.jpg", T0, "x.jpg"));
  auto before = fs::last_write_time(store::folders().STATE_FILE);
  store::list_items();
  EXPECT_EQ(fs::last_write_time(store::folders().STATE_FILE), before);
  clock = T0 + store::RECORD_TTL + 1;
  store::list_items();
  EXPECT_EQ(store::load_state()["files"], Json::array());
}

TEST_F(Pruning, MalformedRecordStopsThePassAndNothingIsSaved) {
  Json bad = upload("a", "x.jpg", T0, "x.jpg");
  bad["stored"] = 5;
  Json doc{{"files", Json::array({upload("old", "y", T0 - store::RECORD_TTL - 5), bad})}};
  Json copy = doc;
  EXPECT_THROW(store::_prune_records(doc), std::runtime_error);
  EXPECT_EQ(doc, copy);
  write_state(doc);
  const std::string before = state_text();
  EXPECT_THROW(store::list_items(), std::runtime_error);
  EXPECT_EQ(state_text(), before);
}

TEST_F(Pruning, RejectedPhoneNameIsEmptiedAndThenMatches) {
  const std::string junk = "\x01\x02";
  if (!phones::clean_dev_name(junk).empty()) GTEST_SKIP() << "the phone-name filter is not built yet";
  bool changed = false;
  Json files = Json::array({upload("a", "x.jpg", T0, "1", junk), upload("b", "x.jpg", T0 - 5, "2", "")});
  EXPECT_EQ(kept(files, &changed), Ids{"a"});
  Json only = Json::array({upload("a", "x.jpg", T0, "1", junk)});
  Json doc{{"files", only}};
  EXPECT_TRUE(store::_prune_records(doc));
  EXPECT_EQ(doc["files"][0]["dev"], "");
}

}  // namespace
}  // namespace meridoka

namespace meridoka {
namespace {

class PruningKept : public testing::StoreTest {
 protected:
  static std::vector<std::string> disk_ids() {
    std::vector<std::string> ids;
    const Json doc = Json::parse(testing::read_file(store::folders().STATE_FILE));
    for (const auto& r : doc["files"]) ids.push_back(r["id"]);
    return ids;
  }
  static std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& r : store::list_items()) ids.push_back(r["id"]);
    return ids;
  }
};

// A list left clean by one pass is not pruned again on every request; what time and vanished
// sources change is still dropped (and saved) by the next request, as a full pass would.
TEST_F(PruningKept, WhatTimeOrAVanishedSourceDropsIsStillDroppedByTheNextRequest) {
  using Ids = std::vector<std::string>;
  const fs::path old_src = tmp / "old.txt", young_src = tmp / "young.txt";
  testing::write_file(old_src, "o");
  testing::write_file(young_src, "y");
  store::add_item(Json{{"id", "aged"}, {"kind", "text"}, {"text", "x"}, {"sender", "电脑"}, {"ts", T0 - store::RECORD_TTL + 1000}});
  store::add_item(Json{{"id", "old"}, {"kind", "file"}, {"src", old_src.string()}, {"name", "old.txt"}, {"size", 1},
                       {"sender", "电脑"}, {"ts", T0 - 700}, {"got", 0}});
  store::add_item(Json{{"id", "young"}, {"kind", "file"}, {"src", young_src.string()}, {"name", "young.txt"},
                       {"size", 1}, {"sender", "电脑"}, {"ts", T0 - 100}, {"got", 0}});
  EXPECT_EQ(listed_ids(), (Ids{"young", "old", "aged"}));

  // An old PC file's source goes: the next listing drops the record from the file.
  fs::remove(old_src);
  EXPECT_EQ(listed_ids(), (Ids{"young", "aged"}));
  EXPECT_EQ(disk_ids(), (Ids{"young", "aged"}));

  // A young one's source goes: kept while it is young, dropped once it is ten minutes old.
  fs::remove(young_src);
  EXPECT_EQ(listed_ids(), (Ids{"aged"}));
  EXPECT_EQ(disk_ids(), (Ids{"young", "aged"}));
  clock = T0 + 501;
  EXPECT_EQ(listed_ids(), (Ids{"aged"}));
  EXPECT_EQ(disk_ids(), (Ids{"aged"}));

  // The text ages out: found no more by id either, and gone from the file.
  ASSERT_TRUE(store::find_listed("aged"));
  clock = T0 + 1001;
  EXPECT_FALSE(store::find_listed("aged"));
  EXPECT_EQ(disk_ids(), Ids{});
}

// Adding to a list that a pass left clean prunes only the new record when nothing older can be
// its duplicate. Whichever way it goes, the list must end exactly as a whole pass leaves it: a
// random run of uploads with few names, places, checksums and phone names (some rejected), PC
// files with and without their sources, texts, old records, the list cut at its limit, listings that
// leave it clean and marks that do not, against the whole pass applied to a copy.
TEST_F(Pruning, AddingToACleanListEndsAsAWholePassWould) {
  fs::create_directories(store::folders().RECV);
  const fs::path src_dir = tmp / "pc";
  fs::create_directories(src_dir);
  std::mt19937 rng(2026);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* names[] = {"a.jpg", "b.jpg", "c.txt", "", "d.mp4"};
  const char* devs[] = {"Pixel", "小米 14", "unknown", "", "x"};
  const char* shas[] = {"", "aa", "bb"};
  int head_passes = 0;
  for (int step = 0; step < 900; ++step) {
    clock += pick(10) == 0 ? 700.0 : 1.0 + pick(3);  // now and then past the duplicate window
    const std::string id = "id" + std::to_string(step);
    Json item;
    const int kind = pick(10);
    const double ts = pick(40) == 0 ? clock - store::RECORD_TTL - 5 : clock - pick(2) * 650.0;
    if (kind < 6) {
      // Most names are new, as in a run of different photos; some repeat.
      const std::string name = pick(3) == 0 ? names[pick(5)] : "new" + std::to_string(step) + ".bin";
      const std::string stored = pick(4) == 0 ? std::string() : pick(3) == 0 ? std::string(names[pick(5)]) : name;
      item = upload(id, name, ts, stored, devs[pick(5)]);
      if (const char* sha = shas[pick(3)]; *sha) item["sha256"] = sha;
    } else if (kind < 8) {
      // Sources with an even number are there, the others never: a source that goes later is
      // the listing's to see (it prunes then), not an add's.
      const int n = pick(6);
      const fs::path src = src_dir / ("f" + std::to_string(n));
      if (n % 2 == 0) write_file(src, "x");
      item = pc_file(id, src, ts);
    } else {
      item = Json{{"id", id}, {"kind", "text"}, {"text", "t"}, {"sender", "手机"}, {"dev", devs[pick(5)]}, {"ts", ts}};
    }
    Json expected;
    {
      std::lock_guard<store::StateMutex> g(store::state_lock());
      expected = store::state_doc();
      expected["files"].insert(expected["files"].begin(), item);
      if (expected["files"].size() > static_cast<size_t>(store::MAX_LIST)) {
        expected["files"].erase(expected["files"].begin() + store::MAX_LIST, expected["files"].end());
      }
      // Would the head alone have been enough? (Counted, to know both ways were taken.)
      Json probe = expected, before = store::state_doc();
      double until = std::numeric_limits<double>::infinity(), unused = 0;
      store::UploadKeys keys;
      store::_prune_records(before, unused, nullptr, &keys);
      if (store::_prune_new_head(probe, until, keys)) ++head_passes;
    }
    store::_prune_records(expected);
    store::add_item(item);
    {
      std::lock_guard<store::StateMutex> g(store::state_lock());
      ASSERT_EQ(store::state_doc()["files"], expected["files"]) << "step " << step;
    }
    if (pick(5) == 0) (void)store::list_items();  // a pass that leaves the list clean
    if (pick(25) == 0) store::mark_item_state(id, "got", "", "127.0.0.2");
  }
  EXPECT_GT(head_passes, 300);
}

}  // namespace
}  // namespace meridoka
