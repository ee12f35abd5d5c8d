// The shared item list: its file, adding, changing, listing and file paths.
#include "backend/store/state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <atomic>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/marks.h"
#include "base/json_file.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class ItemList : public testing::StoreTest {};

Json text_item(const std::string& id, double ts) {
  return Json{{"id", id}, {"kind", "text"}, {"text", "你好"}, {"name", "文字消息"},
              {"size", 6},  {"sender", "电脑"}, {"ts", ts}};
}

TEST_F(ItemList, FirstStartListsNothingAndCreatesNoFile) {
  EXPECT_EQ(store::list_items(), Json::array());
  EXPECT_FALSE(fs::exists(store::folders().STATE_FILE));
}

TEST_F(ItemList, StateFileBytesAreIndentedOnceWithoutMarkOrFinalNewline) {
  Json pc{{"id", "0123456789ab"}, {"kind", "file"}, {"src", "/pc/报告 1.pdf"}, {"name", "报告 1.pdf"},
          {"size", 0}, {"sender", "电脑"}, {"ts", 1700000000.25}, {"got", 0}, {"to", Json::array()}};
  store::add_item(text_item("abcdef012345", T0));
  store::add_item(pc);
  EXPECT_EQ(state_text(),
            "{\n"
            " \"files\": [\n"
            "  {\n"
            "   \"id\": \"0123456789ab\",\n"
            "   \"kind\": \"file\",\n"
            "   \"src\": \"/pc/报告 1.pdf\",\n"
            "   \"name\": \"报告 1.pdf\",\n"
            "   \"size\": 0,\n"
            "   \"sender\": \"电脑\",\n"
            "   \"ts\": 1700000000.25,\n"
            "   \"got\": 0,\n"
            "   \"to\": []\n"
            "  },\n"
            "  {\n"
            "   \"id\": \"abcdef012345\",\n"
            "   \"kind\": \"text\",\n"
            "   \"text\": \"你好\",\n"
            "   \"name\": \"文字消息\",\n"
            "   \"size\": 6,\n"
            "   \"sender\": \"电脑\",\n"
            "   \"ts\": 1700000000.5\n"
            "  }\n"
            " ]\n"
            "}");
  // The temporary name keeps the list as it was one change before, whole (its blocks take the
  // next change): never a half-written file.
  ASSERT_TRUE(fs::exists(store::folders().DATA / "state.tmp"));
  Json before = Json::parse(read_file(store::folders().DATA / "state.tmp"));
  ASSERT_EQ(before["files"].size(), 1u);
  EXPECT_EQ(before["files"][0]["id"], "abcdef012345");
}

TEST_F(ItemList, OtherTopLevelMembersAreCarriedAlong) {
  write_file(store::folders().STATE_FILE, R"({"devices": {"ab12": {"name": "Mi"}}, "files": [], "extra": [1, 2.5]})");
  store::add_item(text_item("a", T0));
  Json doc = store::load_state();
  EXPECT_EQ(doc["devices"], (Json{{"ab12", {{"name", "Mi"}}}}));
  EXPECT_EQ(doc["extra"], Json::parse("[1, 2.5]"));
  EXPECT_EQ(doc.begin().key(), "devices");
}

TEST_F(ItemList, ListIsCutAtFiveHundredNewestFirst) {
  Json doc{{"files", Json::array()}};
  for (int i = 0; i < store::MAX_LIST; ++i) doc["files"].push_back(text_item("old" + std::to_string(i), T0 - 1000 + i));
  write_state(doc);
  store::add_item(text_item("newest", T0));
  Json files = store::load_state()["files"];
  ASSERT_EQ(files.size(), 500u);
  EXPECT_EQ(files[0]["id"], "newest");
  EXPECT_EQ(files[1]["id"], "old0");
  EXPECT_EQ(files[499]["id"], "old498");
  EXPECT_EQ(store::list_items().size(), 500u);
}

TEST_F(ItemList, UpdateChangesOnlyTheFirstRecordWithTheId) {
  EXPECT_EQ(store::update_item("nope", Json{{"x", 1}}), std::nullopt);
  EXPECT_FALSE(fs::exists(store::folders().STATE_FILE));

  store::add_item(text_item("same", T0 - 5));
  store::add_item(text_item("same", T0));
  auto before = fs::last_write_time(store::folders().STATE_FILE);
  EXPECT_EQ(store::update_item("other", Json{{"x", 1}}), std::nullopt);
  EXPECT_EQ(fs::last_write_time(store::folders().STATE_FILE), before);

  auto r = store::update_item("same", Json{{"name", "新名字"}, {"note", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["name"], "新名字");
  EXPECT_EQ((*r)["note"], true);
  EXPECT_EQ((*r)["text"], "你好");
  Json files = store::load_state()["files"];
  EXPECT_EQ(files[0]["name"], "新名字");
  EXPECT_EQ(files[1]["name"], "文字消息");
  EXPECT_FALSE(files[1].contains("note"));
}

TEST_F(ItemList, ListingShowsFilesThatExistWithTheirCurrentSize) {
  fs::path pc = tmp / "pc" / "photo.jpg";
  write_file(pc, "12345");
  write_file(store::folders().RECV / "got.txt", "abc");
  Json both{{"id", "both"}, {"kind", "file"}, {"src", pc.string()}, {"stored", "got.txt"}, {"name", "photo.jpg"},
            {"size", 1}, {"sender", "电脑"}, {"ts", T0}, {"got", 0}};
  store::add_item(upload("recv", "got.txt", T0, "got.txt"));
  store::add_item(upload("gone", "gone.txt", T0, "gone.txt"));
  store::add_item(both);
  store::add_item(text_item("text", T0));
  write_file(pc, "1234567890");  // grew since it was added

  Json listed = store::list_items();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "text");
  EXPECT_EQ(listed[1]["id"], "both");
  EXPECT_EQ(listed[1]["size"], 10);
  EXPECT_EQ(listed[2]["id"], "recv");
  EXPECT_EQ(listed[2]["size"], 3);
  EXPECT_EQ(store::path_of(both), pc);
  // The stored records keep their sizes and the missing file's record.
  Json files = store::load_state()["files"];
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(files[1]["size"], 1);

  // A returned record is the caller's own.
  listed[0]["text"] = "changed";
  EXPECT_EQ(store::list_items()[0]["text"], "你好");

  // The vanished file is listed again when it comes back.
  write_file(store::folders().RECV / "gone.txt", "x");
  EXPECT_EQ(store::list_items().size(), 4u);
}

TEST_F(ItemList, FolderAtAFilesPathIsNotListed) {
  fs::create_directories(store::folders().RECV / "dir.bin");
  store::add_item(upload("d", "dir.bin", T0, "dir.bin"));
  EXPECT_EQ(store::list_items(), Json::array());
}

TEST_F(ItemList, StoredPathsOutsideTheReceivedFolderNameNoFile) {
  write_file(tmp / "secret.txt", "s");
  write_file(store::folders().RECV / "ok" / "a.txt", "a");
  fs::create_directory_symlink(tmp.path(), store::folders().RECV / "out");
  const std::string inside = (store::folders().RECV / "ok" / "a.txt").string();
  struct Case {
    std::string stored;
    bool safe;
  } cases[] = {
      {"ok/a.txt", true},        {"ok/./a.txt", true},          {"../secret.txt", false},
      {"ok/../../secret.txt", false}, {"ok\\..\\..\\secret.txt", false}, {inside, false},
      {"/etc/passwd", false},    {"out/secret.txt", false},     {"", false},
      {".", false},              {"C:/x.txt", false},
  };
  for (const auto& c : cases) {
    Json rec = upload("x", "a.txt", T0, "");
    rec["stored"] = c.stored;
    EXPECT_EQ(!store::path_of(rec).empty(), c.safe) << c.stored;
    EXPECT_EQ(store::recv_path(c.stored).has_value(), c.safe) << c.stored;
  }
  store::add_item(upload("link", "secret.txt", T0, "out/secret.txt"));
  store::add_item(upload("up", "secret.txt", T0 - 1, "../secret.txt"));
  EXPECT_EQ(store::list_items(), Json::array());
}

TEST_F(ItemList, PhoneNameIsFilledInFromTheOnlinePhones) {
  Json nameless = upload("n", "a.txt", T0);
  nameless["dev"] = "";
  nameless["devid"] = "00ff00ff";
  Json named = upload("m", "a.txt", T0);
  Json pc_text = text_item("p", T0);
  Json bt{{"id", "b"}, {"kind", "file"}, {"stored", "b.txt"}, {"name", "b.txt"}, {"size", 1}, {"sender", "蓝牙"}, {"ts", T0}};

  EXPECT_EQ(store::_fill_dev(nameless), nameless);  // nobody online
  phones::put_device_for_test("aa11aa11", Json{{"id", "aa11aa11"}, {"name", "Mate 60"}, {"ip", "127.0.0.2"}, {"ts", T0}});
  phones::put_device_for_test("bb22bb22", Json{{"id", "bb22bb22"}, {"name", ""}, {"ip", "127.0.0.2"}, {"ts", T0}});
  EXPECT_EQ(store::_fill_dev(nameless)["dev"], "Mate 60");
  EXPECT_EQ(nameless["dev"], "");
  EXPECT_EQ(store::_fill_dev(named)["dev"], "Pixel");
  EXPECT_EQ(store::_fill_dev(pc_text), pc_text);
  EXPECT_EQ(store::_fill_dev(bt), bt);
  phones::put_device_for_test("cc33cc33", Json{{"id", "cc33cc33"}, {"name", "Mate 60"}, {"ip", "127.0.0.2"}, {"ts", T0}});
  EXPECT_EQ(store::_fill_dev(nameless)["dev"], "");  // two named phones: no guess

  // Listings fill names into their copies only.
  phones::erase_device_for_test("cc33cc33");
  Json text = nameless;
  text["kind"] = "text";
  text["text"] = "hi";
  text.erase("stored");
  store::add_item(text);
  EXPECT_EQ(store::list_items()[0]["dev"], "Mate 60");
  EXPECT_EQ(store::load_state()["files"][0]["dev"], "");
}

TEST_F(ItemList, InvalidStateFileIsMovedAsideBeforeTheFirstSave) {
  for (const std::string& bad : {std::string("{\"files\": [tru"), std::string("\xEF\xBB\xBF{\"files\": []}"), std::string("[1, 2]"),
                                 std::string("{\"files\": [], \"x\": \"\xFF\"}")}) {
    store::flush_state();  // the flusher's last round ends before its folder goes
    fs::remove_all(store::folders().DATA);
    fs::create_directories(store::folders().DATA);
    write_file(store::folders().STATE_FILE, bad);
    EXPECT_EQ(store::list_items(), Json::array());
    EXPECT_EQ(read_file(store::folders().STATE_FILE), bad);  // a listing writes nothing

    clock = T0 + 7;
    store::add_item(text_item("a", clock));
    EXPECT_EQ(read_file(store::folders().DATA / "state.json.bad-1700000007"), bad);
    EXPECT_EQ(store::load_state()["files"].size(), 1u);

    // The next bad file in the same second gets a name of its own.
    write_file(store::folders().STATE_FILE, bad);
    store::add_item(text_item("b", clock));
    EXPECT_EQ(read_file(store::folders().DATA / "state.json.bad-1700000007-2"), bad);
    EXPECT_EQ(read_file(store::folders().DATA / "state.json.bad-1700000007"), bad);
  }
}

TEST_F(ItemList, UnreadableStateFileIsNeverReplaced) {
  fs::create_directories(store::folders().STATE_FILE / "inside");  // a folder where the file should be
  EXPECT_EQ(store::list_items(), Json::array());
  EXPECT_THROW(store::add_item(text_item("a", T0)), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(store::folders().STATE_FILE / "inside"));
  Json doc = store::load_state();
  doc["devices"] = Json::object();
  EXPECT_THROW(store::save_state(doc), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(store::folders().STATE_FILE / "inside"));
}

TEST_F(ItemList, WrongShapeRefusesChangesAndKeepsTheFile) {
  for (const std::string& text : {std::string(R"({"files": 5})"), std::string(R"({"files": [1]})"),
                                 std::string(R"({"devices": {}})")}) {
    write_file(store::folders().STATE_FILE, text);
    EXPECT_THROW(store::add_item(text_item("a", T0)), std::runtime_error) << text;
    EXPECT_THROW(store::update_item("a", Json::object()), std::runtime_error) << text;
    EXPECT_THROW(store::list_items(), std::runtime_error) << text;
    EXPECT_EQ(read_file(store::folders().STATE_FILE), text);
  }
}

TEST_F(ItemList, FailedSaveReachesTheCallerAndKeepsTheOldFile) {
  store::add_item(text_item("a", T0));
  const std::string before = state_text();
  fs::remove(store::folders().DATA / "state.tmp");  // the list as it was one change before
  fs::create_directories(store::folders().DATA / "state.tmp" / "x");  // the temporary file cannot be made
  EXPECT_THROW(store::add_item(text_item("b", T0)), std::runtime_error);
  EXPECT_THROW(store::update_item("a", Json{{"n", 1}}), std::runtime_error);
  EXPECT_EQ(state_text(), before);
  // The lock was released on the way out.
  std::thread t([] { std::lock_guard<store::StateMutex> g(store::state_lock()); });
  t.join();
}

TEST_F(ItemList, DanglingLinkAtTheStateFileCountsAsMissing) {
  fs::create_symlink(tmp / "nowhere.json", store::folders().STATE_FILE);
  EXPECT_EQ(store::list_items(), Json::array());
  store::add_item(text_item("a", T0));
  EXPECT_EQ(store::load_state()["files"][0]["id"], "a");
}

TEST_F(ItemList, FileSizeLimitLeavesNoHalfWrittenState) {
  store::add_item(text_item("a", T0));
  const std::string before = state_text();
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = before.size() + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Json big = text_item("b", T0);
  big["text"] = std::string(5000, 'x');
  bool threw = false;
  try {
    store::add_item(big);
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(state_text(), before);
  EXPECT_FALSE(fs::exists(store::folders().DATA / "state.tmp"));
}

TEST_F(ItemList, ConcurrentAddsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 15; ++i) store::add_item(text_item(std::to_string(t) + "-" + std::to_string(i), T0));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store::load_state()["files"].size(), 60u);
}

// The document on disk, parsed afresh.
Json disk_doc() { return Json::parse(read_file(store::folders().STATE_FILE)); }

// What the store works on must always be what the file holds.
void expect_kept_matches_disk(const std::string& step) {
  std::lock_guard<store::StateMutex> g(store::state_lock());
  if (!fs::exists(store::folders().STATE_FILE)) {
    EXPECT_EQ(store::state_doc(), (Json{{"files", Json::array()}})) << step;
    return;
  }
  EXPECT_EQ(store::state_doc(), disk_doc()) << step;
  // The file joined from kept record texts is the document written out afresh.
  EXPECT_EQ(read_file(store::folders().STATE_FILE), base::json_file_text(store::state_doc(), 1)) << step;
}

TEST_F(ItemList, KeptCopyAndFileAgreeAfterARandomSequenceOfChanges) {
  fs::create_directories(store::folders().RECV);
  std::mt19937 rng(28);
  std::vector<std::string> ids;
  for (int step = 0; step < 400; ++step) {
    const int op = static_cast<int>(rng() % 6);
    const std::string label = std::to_string(step) + " op " + std::to_string(op);
    clock = T0 + step;
    if (op <= 1 || ids.empty()) {
      std::string id = "id" + std::to_string(step);
      if (rng() % 2) {
        store::add_item(text_item(id, clock));
      } else {
        write_file(store::folders().RECV / (id + ".bin"), std::string(step % 7, 'x'));
        store::add_item(upload(id, id + ".bin", clock, id + ".bin"));
      }
      ids.push_back(id);
    } else {
      const std::string& id = ids[rng() % ids.size()];
      if (op == 2) {
        store::update_item(id, Json{{"name", "名" + std::to_string(step)}, {"sha_ok", step % 2 == 0}});
      } else if (op == 3) {
        store::mark_item_state(id, step % 2 ? "got" : "dropped", step % 3 ? "phone" + std::to_string(step % 4) : "",
                               "127.0.0.2");
      } else if (op == 4) {
        store::remove_item(id);
      } else {
        (void)store::list_items();
        (void)store::find_listed(id);
      }
    }
    expect_kept_matches_disk(label);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(ItemList, JoinedRecordTextsFollowEveryChangeOfARecord) {
  for (int i = 0; i < 5; ++i) store::add_item(text_item("r" + std::to_string(i), T0 + i));
  std::lock_guard<store::StateMutex> g(store::state_lock());
  Json& doc = store::state_doc();
  // Taken anew for each change: a member added to the document moves the list's place.
  auto files = [&doc]() -> Json& { return doc["files"]; };
  // Changes the kept texts must not hide: a whole number become a float of the same value,
  // members reordered, a nested member, a record replaced by another at the same place, a
  // record no longer an object, and a top-level member after the list.
  std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"int to float", [&] { files()[0]["size"] = 6.0; }},
      {"float to int", [&] { files()[0]["size"] = 6; }},
      {"reorder", [&] {
         Json r = Json::object();
         Json old = files()[1];
         r["kind"] = old["kind"];
         for (auto it = old.begin(); it != old.end(); ++it) if (it.key() != "kind") r[it.key()] = it.value();
         files()[1] = r;
       }},
      {"nested", [&] { files()[2]["got_dev"] = Json{{"d1", 1.5}}; }},
      {"nested again", [&] { files()[2]["got_dev"]["d1"] = 2.5; }},
      {"replaced", [&] { files()[3] = text_item("other", T0); }},
      {"moved", [&] { std::swap(files()[0], files()[4]); }},
      {"not an object", [&] { files().push_back(Json::array({1, "x"})); }},
      {"top level", [&] { doc["devices"] = Json{{"d1", Json{{"name", "小米"}}}}; }},
      {"empty list", [&] { files() = Json::array(); }},
  };
  std::string before = base::json_file_text(doc, 1);
  for (auto& [label, change] : changes) {
    change();
    const std::string now = base::json_file_text(doc, 1);
    EXPECT_NE(now, before) << label << ": the case changed nothing";
    before = now;
    EXPECT_EQ(store::state_file_text(doc), now) << label;
    // Twice: the second time every text comes from what the first one kept.
    EXPECT_EQ(store::state_file_text(doc), now) << label;
  }
  EXPECT_EQ(doc["files"], Json::array());
  store::forget_state();
}

TEST_F(ItemList, ChangeByHandIsSeenByTheNextRequest) {
  store::add_item(text_item("mine", T0));
  ASSERT_EQ(store::list_items().size(), 1u);

  // Written in place (same inode), as an editor that truncates does.
  Json by_hand{{"files", Json::array({text_item("hand1", T0), text_item("hand2", T0)})}};
  write_file(store::folders().STATE_FILE, by_hand.dump());
  Json listed = store::list_items();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "hand1");

  // Replaced by another file of the very same size and time: the inode tells them apart.
  Json other{{"files", Json::array({text_item("hand3", T0), text_item("hand4", T0)})}};
  const fs::path elsewhere = store::folders().DATA / "other.json";
  write_file(elsewhere, other.dump());
  fs::last_write_time(elsewhere, fs::last_write_time(store::folders().STATE_FILE));
  fs::rename(elsewhere, store::folders().STATE_FILE);
  ASSERT_TRUE(store::find_listed("hand3"));
  EXPECT_FALSE(store::find_listed("hand1"));

  // The next change starts from what the file holds.
  store::add_item(text_item("after", T0));
  Json files = disk_doc()["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["id"], "after");
  EXPECT_EQ(files[1]["id"], "hand3");

  // Removed by hand: the list is empty again.
  fs::remove(store::folders().STATE_FILE);
  EXPECT_EQ(store::list_items(), Json::array());
}

TEST_F(ItemList, InvalidFileWrittenAfterAKeptCopyIsStillSetAside) {
  store::add_item(text_item("a", T0));
  (void)store::list_items();
  const std::string bad = "{\"files\": [tru";
  write_file(store::folders().STATE_FILE, bad);
  EXPECT_EQ(store::list_items(), Json::array());
  EXPECT_EQ(read_file(store::folders().STATE_FILE), bad);
  store::add_item(text_item("b", T0));
  EXPECT_EQ(read_file(store::folders().DATA / "state.json.bad-1700000000"), bad);
  EXPECT_EQ(disk_doc()["files"].size(), 1u);
  expect_kept_matches_disk("after the bad file");
}

TEST_F(ItemList, FailedSaveLeavesTheKeptCopyAsTheFile) {
  store::add_item(text_item("a", T0));
  const std::string before = state_text();
  // A folder where the temporary file goes makes every save fail.
  fs::remove(store::folders().DATA / "state.tmp");
  fs::create_directories(store::folders().DATA / "state.tmp" / "x");
  EXPECT_THROW(store::add_item(text_item("b", T0)), std::runtime_error);
  EXPECT_THROW(store::update_item("a", Json{{"name", "x"}}), std::runtime_error);
  EXPECT_EQ(state_text(), before);
  expect_kept_matches_disk("after failed saves");
  EXPECT_EQ(store::list_items().size(), 1u);
}

TEST_F(ItemList, FindListedGivesWhatTheListingShows) {
  fs::create_directories(store::folders().RECV);
  write_file(store::folders().RECV / "here.txt", "12345");
  store::add_item(upload("dup", "gone.txt", T0 - 2, "gone.txt"));  // its file is missing
  store::add_item(upload("dup", "here.txt", T0 - 1, "here.txt"));
  store::add_item(text_item("t", T0));
  Json listed = store::list_items();
  for (const auto& it : listed) {
    auto found = store::find_listed(it["id"].get<std::string>());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, it);
  }
  EXPECT_EQ((*store::find_listed("dup"))["size"], 5);
  EXPECT_FALSE(store::find_listed("nope"));
  EXPECT_FALSE(store::find_listed(""));
}

TEST_F(ItemList, SeveralItemsAddedInOneWriteEndAsIfAddedInTurn) {
  store::add_item(text_item("first", T0));
  std::vector<Json> batch{text_item("b1", T0), text_item("b2", T0), text_item("b3", T0)};
  store::add_items(batch);
  Json files = disk_doc()["files"];
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0]["id"], "b3");
  EXPECT_EQ(files[2]["id"], "b1");
  EXPECT_EQ(files[3]["id"], "first");
}

TEST_F(ItemList, ConcurrentChangesLoseNothingOnDisk) {
  store::add_item(text_item("marked", T0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        store::add_item(text_item(std::to_string(t) + "-" + std::to_string(i), T0));
        store::mark_item_state("marked", "got", "phone" + std::to_string(t), "127.0.0.2");
        (void)store::list_items();
      }
    });
  }
  for (auto& th : threads) th.join();
  Json doc = disk_doc();
  EXPECT_EQ(doc["files"].size(), 81u);
  Json marked = doc["files"].back();
  EXPECT_EQ(marked["got_dev"].size(), 4u);
  expect_kept_matches_disk("after the threads");
}

// Saves made at once by several threads are written together; each call still returns only once
// its own change is in the file.
TEST_F(ItemList, EachChangeIsOnDiskWhenItsCallReturns) {
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &missing] {
      for (int i = 0; i < 25; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        store::add_item(text_item(id, T0));
        // A file read while the next save reuses its bytes can come out torn: read it again.
        Json doc = Json::parse(read_file(store::folders().STATE_FILE), nullptr, false);
        for (int again = 0; doc.is_discarded() && again < 100; ++again) {
          doc = Json::parse(read_file(store::folders().STATE_FILE), nullptr, false);
        }
        bool found = false;
        if (!doc.is_discarded()) {
          for (const auto& rec : doc["files"]) found = found || rec["id"] == id;
        }
        if (!found) ++missing;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(disk_doc()["files"].size(), 200u);
  expect_kept_matches_disk("after the threads");
}

// The disk taking its time over a save holds no reader of the list: a pipe in place of the
// temporary file keeps the writing thread waiting until someone reads it.
TEST_F(ItemList, ReadersDoNotWaitForTheDiskWhileAChangeIsWritten) {
  store::add_item(text_item("a", T0));
  const fs::path tmp_file = store::folders().DATA / "state.tmp";
  fs::remove(tmp_file);
  ASSERT_EQ(::mkfifo(tmp_file.c_str(), 0600), 0);
  auto writer = std::async(std::launch::async, [] { store::add_item(text_item("b", T0)); });
  // Without a reader of the pipe the writer cannot be done.
  ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  auto reader = std::async(std::launch::async, [] {
    for (int i = 0; i < 1000; ++i) {
      if (store::find_listed("b")) return store::list_items().size() == 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  });
  const bool read_meanwhile = reader.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  // Let the writer through: a reader of the pipe, then the writer finds it is no file and takes a new one.
  const int fd = ::open(tmp_file.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  writer.get();
  ::close(fd);
  EXPECT_TRUE(read_meanwhile);
  EXPECT_TRUE(reader.get());
  EXPECT_EQ(disk_doc()["files"].size(), 2u);
  expect_kept_matches_disk("after the write");
}

// A request that only looks an item up does not queue behind another that holds the list.
TEST_F(ItemList, AnItemIsFoundWhileAnotherCallHoldsTheList) {
  store::add_item(text_item("a", T0));
  std::promise<void> let_go;
  std::promise<void> holding;
  auto holder = std::async(std::launch::async, [&] {
    store::with_state_change([&] {
      holding.set_value();
      let_go.get_future().wait();
    });
  });
  holding.get_future().wait();
  auto reader = std::async(std::launch::async, [] { return store::find_listed("a").has_value(); });
  const bool found_meanwhile = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  let_go.set_value();
  holder.get();
  EXPECT_TRUE(found_meanwhile);
  EXPECT_TRUE(reader.get());
}

// A change is written, and published to the readers, where its guard commits: not by the calls
// made inside it, never under a plain hold of the lock.
TEST_F(ItemList, AChangeIsWrittenAndPublishedWhenItsGuardCommits) {
  store::add_item(text_item("a", T0));
  auto found_elsewhere = [](const char* id) {
    return std::async(std::launch::async, [id] { return store::find_listed(id).has_value(); }).get();
  };
  {
    store::StateChange change;
    store::add_item(text_item("b", T0));  // part of the change around it
    store::update_item("a", Json{{"name", "renamed"}});
    EXPECT_EQ(disk_doc()["files"].size(), 1u) << "written when the change ends";
    // Another thread reads what the last change published, without waiting for this one.
    auto elsewhere = std::async(std::launch::async, [] { return store::find_listed("b").has_value(); });
    const bool answered = elsewhere.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a reader waited for the change";
    EXPECT_TRUE(store::find_listed("b")) << "the changing thread sees its own change";
    change.commit();
    const bool found = elsewhere.get();
    if (answered) {
      EXPECT_FALSE(found) << "published when the change ends";
    }
    EXPECT_EQ(disk_doc()["files"].size(), 2u);
    EXPECT_EQ(disk_doc()["files"][1]["name"], "renamed");
    EXPECT_TRUE(found_elsewhere("b"));
  }
  {
    std::lock_guard<store::StateMutex> g(store::state_lock());
    EXPECT_THROW(store::add_item(text_item("c", T0)), std::logic_error);
    EXPECT_THROW(store::remove_item("a"), std::logic_error);
  }
  EXPECT_FALSE(store::find_listed("c"));
  EXPECT_TRUE(store::find_listed("a"));
  expect_kept_matches_disk("after the refused saves");
}

// A plain hold that reads a file changed by hand takes the old records away from the readers:
// they never pair them with the new file.
TEST_F(ItemList, RecordsReadAnewUnderAPlainHoldReplaceThePublishedOnes) {
  store::add_item(text_item("mine", T0));
  ASSERT_TRUE(store::find_listed("mine"));  // published
  write_file(store::folders().STATE_FILE,
             Json{{"files", Json::array({text_item("hand1", T0), text_item("hand2", T0)})}}.dump());
  {
    std::lock_guard<store::StateMutex> g(store::state_lock());
    ASSERT_EQ(store::state_doc()["files"].size(), 2u);
  }
  EXPECT_FALSE(store::find_listed("mine"));
  EXPECT_TRUE(store::find_listed("hand2"));
  EXPECT_EQ(store::list_items().size(), 2u);
}

// Readers that take no lock still see every change whose call has returned, and never one
// taken back: one thread adds, renames, marks and removes items in turn while others look.
TEST_F(ItemList, LookUpsSeeEveryChangeThatHasReturned) {
  constexpr int kRounds = 300;
  std::atomic<int> renamed{-1}, marked{-1}, removing{-1};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, looks{0};
  auto id_of = [](int i) { return "it" + std::to_string(i); };
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int m = marked.load();
        const int u = renamed.load();
        if (u < 0) continue;
        auto found = store::find_listed(id_of(u));
        std::optional<Json> found_m = m >= 0 ? store::find_listed(id_of(m)) : std::nullopt;
        const int gone_from = removing.load();  // removals started before this point may show
        ++looks;
        if (u > gone_from && (!found || (*found)["name"] != "renamed")) ++wrong;
        if (m > gone_from && (!found_m || !store::delivered_already(*found_m, "phone-a", "127.0.0.2"))) ++wrong;
      }
    });
  }
  for (int i = 0; i < kRounds; ++i) {
    store::add_item(text_item(id_of(i), T0));
    ASSERT_TRUE(store::update_item(id_of(i), Json{{"name", "renamed"}}));
    renamed = i;
    ASSERT_TRUE(store::mark_delivered(id_of(i), "phone-a", "127.0.0.2"));
    marked = i;
    if (i > 0) {
      removing = i - 1;
      ASSERT_TRUE(store::remove_item(id_of(i - 1)));
      EXPECT_FALSE(store::find_listed(id_of(i - 1))) << i;
    }
  }
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(looks.load(), 0);
  expect_kept_matches_disk("after the changes");
}

}  // namespace
}  // namespace meridoka
