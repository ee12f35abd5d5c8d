// Delivery marks, the per-phone view, recall and removal.
#include "backend/store/marks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "backend/store/state.h"
#include "tests/store/store_fixture.h"
#include "tests/support/run_values.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Puts records into the store, then marks, views, recalls or removes them and checks the result in
// the loaded state and, where saving matters, in the file itself. Background save rounds are held,
// so a mark from mark_delivered() stays out of the file until a test calls flush_state().
// mark_item_state(), by contrast, is expected to report a failed save to its caller. Times come
// from the fixture's clock, which starts at T0 and moves only when a test moves it, so marks can
// be compared exactly.
class Marks : public testing::StoreTest {
 protected:
  // A delivery's mark waits for the flusher's round: these tests look at the file before it and
  // run the round themselves (flush_state()), however slowly they run.
  void SetUp() override {
    StoreTest::SetUp();
    store::hold_state_rounds_for_test(true);
  }
  void TearDown() override {
    // The hold is not part of the fixture object, so left on it would carry over to later tests in
    // the same process.
    store::hold_state_rounds_for_test(false);
    StoreTest::TearDown();
  }
  // Builds a record without adding it, and writes the four-byte source file that its size speaks
  // of. With no "to" the key is left out entirely, which makes the item open to any phone; an
  // array of device ids makes it addressed.
  Json pc_file(const std::string& id, Json to = Json()) {
    fs::path src = tmp / "pc" / (id + ".bin");
    write_file(src, "data");
    Json r{{"id", id}, {"kind", "file"}, {"src", src.string()}, {"name", id + ".bin"}, {"size", 4},
           {"sender", "电脑"}, {"ts", T0}, {"got", 0}};
    if (!to.is_null()) r["to"] = to;
    return r;
  }
  // New records go to the front, so this is the one added last.
  static Json first() { return store::load_state()["files"][0]; }
};

TEST_F(Marks, UnknownIdWritesNothing) {
  EXPECT_FALSE(store::mark_item_state("nope", "got", "aa11", "127.0.0.2"));
  // An unknown id must not even bring the state file into being.
  EXPECT_FALSE(fs::exists(store::folders().STATE_FILE));
  store::add_item(pc_file("a"));
  auto before = state_text();
  EXPECT_FALSE(store::mark_item_state("nope", "got"));
  EXPECT_EQ(state_text(), before);
}

TEST_F(Marks, WholeItemMarkKeepsTheFirstTimeAndTheLatestAddress) {
  store::add_item(pc_file("a"));
  EXPECT_TRUE(store::mark_item_state("a", "got", "", "127.0.0.2"));
  clock = T0 + 10;
  // The second mark comes ten seconds later from another address: got stays at T0 while got_by
  // moves on to 127.0.0.3. With an empty device id there is nothing to enter in got_dev.
  EXPECT_TRUE(store::mark_item_state("a", "got", "", "127.0.0.3"));
  Json it = first();
  EXPECT_EQ(it["got"], T0);
  EXPECT_EQ(it["got_by"], "127.0.0.3");
  EXPECT_FALSE(it.contains("got_dev"));
}

TEST_F(Marks, PhoneMarksOnAddressedAndOpenItems) {
  store::add_item(pc_file("open"));
  store::add_item(pc_file("addr", Json::array({"aa11", "bb22"})));
  clock = T0 + 1.5;
  store::mark_item_state("open", "got", "aa11", "127.0.0.2");
  store::mark_item_state("addr", "dropped", "aa11", "127.0.0.2");
  store::mark_item_state("addr", "", "bb22", "127.0.0.2");  // any other name is "dropped"
  Json files = store::load_state()["files"];
  // "addr" was added last and therefore stands first.
  Json addr = files[0], open = files[1];
  EXPECT_EQ(open["got_dev"], (Json{{"aa11", T0 + 1.5}}));
  // On an open item one phone's mark also counts for the whole item, so got and got_by are filled
  // beside got_dev. The fraction of the time is kept.
  EXPECT_EQ(open["got"], T0 + 1.5);
  EXPECT_EQ(open["got_by"], "127.0.0.2");
  EXPECT_EQ(addr["dropped_dev"], (Json{{"aa11", T0 + 1.5}, {"bb22", T0 + 1.5}}));
  // On an addressed item the marks stay with the phones that made them: even with both phones
  // entered in dropped_dev, no whole-item field appears, and got keeps its initial 0.
  EXPECT_FALSE(addr.contains("dropped"));
  EXPECT_FALSE(addr.contains("dropped_by"));
  EXPECT_EQ(addr["got"], 0);
  // An old page without a device id makes a whole-item mark even on an addressed item.
  store::mark_item_state("addr", "got", "", "127.0.0.4");
  EXPECT_EQ(first()["got_by"], "127.0.0.4");
}

TEST_F(Marks, EachPhoneSeesItsOwnMarks) {
  Json plain = pc_file("p");
  Json addressed = pc_file("a", Json::array({"aa11", "bb22"}));
  addressed["got"] = T0;  // set by a page that sends no device id
  Json marked = addressed;
  // The fractions show that a view gives whole seconds, cut and not rounded: 1700000123.9 is seen
  // as 1700000123.
  marked["got_dev"] = Json{{"aa11", 1700000123.9}};
  marked["dropped_dev"] = Json{{"bb22", 1700000200.2}};
  Json open_marked = plain;
  open_marked["got_dev"] = Json{{"aa11", 1700000123.9}};

  // Without a device id there is no phone to view for, so the record comes back as it is. An open
  // item with no phone marks is likewise unchanged.
  EXPECT_EQ(store::view_for_dev(addressed, ""), addressed);
  EXPECT_EQ(store::view_for_dev(plain, "aa11"), plain);
  struct Case {
    Json item;
    const char* dev;
    std::int64_t got, dropped;
  } cases[] = {
      {addressed, "aa11", 0, 0},
      {marked, "aa11", 1700000123, 0},
      {marked, "bb22", 0, 1700000200},
      {marked, "cc33", 0, 0},
      {open_marked, "aa11", 1700000123, 0},
  };
  for (const auto& c : cases) {
    Json v = store::view_for_dev(c.item, c.dev);
    EXPECT_EQ(v["got"], c.got) << c.dev;
    EXPECT_EQ(v["dropped"], c.dropped) << c.dev;
    // The view replaces the marks and must leave other fields such as src alone.
    EXPECT_EQ(v["src"], c.item["src"]);
  }
}

TEST_F(Marks, OnlyTheSendingPhoneMayRecallWithinTheWindow) {
  testing::change_folders([&](store::Folders& f) { f.RECALL_SECS = 120; });
  // The owner id is in mixed case while the cases ask with "abc123", so a match needs both sides
  // compared without regard to case.
  auto own = [&](const char* kind, double age, Json devid = "AbC123") {
    Json r{{"id", "x"}, {"kind", kind}, {"sender", "手机"}, {"devid", devid}, {"ts", T0 - age}};
    return r;
  };
  Json pc = pc_file("p");
  Json bt{{"id", "b"}, {"kind", "file"}, {"sender", "蓝牙"}, {"ts", T0}};
  Json word_ts = own("text", 0);
  word_ts["ts"] = "soon";
  Json no_ts = own("text", 0);
  no_ts.erase("ts");
  struct Case {
    const char* what;
    Json item;
    const char* dev;
    std::int64_t left;
  } cases[] = {
      {"own file 30.7 s old", own("file", 30.7), "abc123", 89},
      {"own text 120.5 s old", own("text", 120.5), "abc123", 0},
      {"own text just sent", own("text", 0), "abc123", 120},
      {"another phone's text", own("text", 1), "ffff00", 0},
      {"no asking id", own("text", 1), "", 0},
      {"no owner", own("text", 1, ""), "abc123", 0},
      {"owner with blanks", own("file", 1, " ABC123 "), "abc123", 119},
      {"PC item", pc, "abc123", 0},
      {"Bluetooth import", bt, "abc123", 0},
      {"time that is no number", word_ts, "abc123", 0},
      {"no time", no_ts, "abc123", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(store::recall_left(c.item, c.dev), c.left) << c.what;
}

// The identity of state.json on disk: a save replaces the file.
std::pair<ino_t, std::string> on_disk() {
  // Zeroed, so a failed stat() gives inode 0 and not a chance value.
  struct stat st {};
  ::stat(store::folders().STATE_FILE.c_str(), &st);
  // The inode shows a save that wrote the same text again; the text shows a write into the same
  // file.
  return {st.st_ino, testing::read_file(store::folders().STATE_FILE)};
}

TEST_F(Marks, ADeliveryIsMarkedOnceAndSavedWithTheNextRound) {
  store::add_item(pc_file("a"));
  store::add_item(pc_file("b", Json::array({"aa11"})));
  // Starts from a saved state with nothing pending, so a change of the file below belongs to the
  // case being run.
  store::flush_state();
  struct Case {
    const char* iid;
    const char* dev;
    const char* ip;
    bool marks;
  } cases[] = {
      {"a", "aa11", "127.0.0.2", true},
      {"a", "aa11", "127.0.0.9", false},  // that phone has it already
      {"a", "bb22", "127.0.0.3", true},
      {"a", "", "127.0.0.4", true},       // a phone that names no device
      {"a", "", "127.0.0.4", false},
      {"a", "", "127.0.0.5", true},
      {"b", "aa11", "127.0.0.2", true},
      {"nope", "aa11", "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.iid) + " " + c.dev + " " + c.ip);
    // Moves on for every case, refused ones too, so each mark made has a time of its own.
    clock += 1;
    const auto before = on_disk();
    EXPECT_EQ(store::mark_delivered(c.iid, c.dev, c.ip), c.marks);
    EXPECT_EQ(on_disk(), before) << "no save under the lock";
    store::flush_state();
    if (!c.marks) {
      // A round with no new mark must leave the file alone, not write it again with the same
      // content.
      EXPECT_EQ(on_disk(), before) << "nothing to save";
      continue;
    }
    EXPECT_NE(on_disk().first, before.first) << "saved by the round";
    const Json doc = Json::parse(state_text());
    const Json* rec = nullptr;
    for (const auto& r : doc["files"]) {
      if (r["id"] == c.iid) rec = &r;
    }
    ASSERT_TRUE(rec);
    if (*c.dev) {
      EXPECT_EQ((*rec)["got_dev"][c.dev], clock);
    }
    if (std::string(c.iid) == "a") {
      // Named and unnamed phones alike leave their address here, as the item is open.
      EXPECT_EQ((*rec)["got_by"], c.ip);
    } else {
      EXPECT_FALSE(store::truthy(rec->value("got", Json(0)))) << "addressed";
    }
  }
  const Json listed = store::list_items();
  // "a" was added before "b" and so stands second. Its times come from the first and third cases;
  // the refused repeat at T0 + 2 did not move the mark of aa11.
  EXPECT_EQ(listed[1]["got_dev"], (Json{{"aa11", T0 + 1}, {"bb22", T0 + 3}}));
}

TEST_F(Marks, AnUnsavedDeliveryIsSeenAtOnceAndOutlivesAChangeByHand) {
  store::add_item(pc_file("a"));
  store::flush_state();
  ASSERT_TRUE(store::mark_delivered("a", "aa11", "127.0.0.2"));
  // What the window reads to clear finished sends sees it before any save.
  EXPECT_EQ(store::list_items()[0]["got_dev"], (Json{{"aa11", T0}}));
  // This text predates the save, so writing it back below gives the store a file that knows
  // nothing of the mark. The mark can survive only if it is kept apart from the records read from
  // disk.
  Json doc = Json::parse(state_text());
  EXPECT_FALSE(doc["files"][0].contains("got_dev"));
  // Another hand adds a record before the round: the mark is made again on what it wrote.
  doc["files"].push_back(pc_file("c"));
  write_file(store::folders().STATE_FILE, doc.dump() + "\n");
  const Json listed = store::list_items();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["got_dev"], (Json{{"aa11", T0}}));
  store::flush_state();
  doc = Json::parse(state_text());
  // The round must add the mark to the changed file, not write back the older list, which would
  // lose "c".
  ASSERT_EQ(doc["files"].size(), 2u);
  EXPECT_EQ(doc["files"][0]["got_dev"], (Json{{"aa11", T0}}));
  EXPECT_EQ(doc["files"][1]["id"], "c");
}

TEST_F(Marks, RemovalDeletesOnlyFilesReceivedFromPhones) {
  write_file(store::folders().RECV / "got.jpg", "x");
  write_file(tmp / "outside.jpg", "keep");
  Json pc = pc_file("pc");
  pc["stored"] = "got.jpg";  // a PC file never loses its file, whatever else it names
  store::add_item(pc);
  store::add_item(upload("up", "got.jpg", T0, "got.jpg"));
  store::add_item(upload("gone", "gone.jpg", T0, "gone.jpg"));
  // The stored name leads out of RECV. Removing the item drops the record but must not follow that
  // path.
  store::add_item(upload("esc", "outside.jpg", T0, "../outside.jpg"));
  store::add_item(Json{{"id", "t"}, {"kind", "text"}, {"text", "hi"}, {"sender", "电脑"}, {"ts", T0}});

  EXPECT_FALSE(store::remove_item("nope"));
  // Removed while got.jpg is still on disk, so its survival can be checked before the removal of
  // "up" deletes it.
  EXPECT_TRUE(store::remove_item("pc"));
  EXPECT_TRUE(fs::exists(tmp / "pc" / "pc.bin"));
  EXPECT_TRUE(fs::exists(store::folders().RECV / "got.jpg"));
  EXPECT_TRUE(store::remove_item("t"));
  EXPECT_TRUE(store::remove_item("up"));
  EXPECT_FALSE(fs::exists(store::folders().RECV / "got.jpg"));
  EXPECT_TRUE(store::remove_item("gone"));  // its file was already gone
  EXPECT_TRUE(store::remove_item("esc"));
  EXPECT_EQ(testing::read_file(tmp / "outside.jpg"), "keep");
  EXPECT_EQ(store::load_state()["files"], Json::array());
}

TEST_F(Marks, FileNamedByAnotherItemIsKept) {
  write_file(store::folders().RECV / "same.jpg", "x");
  Json a = upload("a", "same.jpg", T0, "same.jpg");
  a["sha256"] = "aa";
  Json b = upload("b", "same.jpg", T0 - 5000, "same.jpg");
  b["sha256"] = "bb";
  Json doc{{"files", Json::array({a, b})}};
  // Written straight to the state file, so add_item() has no say in whether two records may share
  // a stored name.
  write_state(doc);
  // "a" still names the file, so it stays; removing the last record that names it deletes it.
  EXPECT_TRUE(store::remove_item("b"));
  EXPECT_TRUE(fs::exists(store::folders().RECV / "same.jpg"));
  EXPECT_TRUE(store::remove_item("a"));
  EXPECT_FALSE(fs::exists(store::folders().RECV / "same.jpg"));
}

TEST_F(Marks, FailedSaveReachesTheCallerAndDeletesNothing) {
  write_file(store::folders().RECV / "got.jpg", "x");
  store::add_item(upload("up", "got.jpg", T0, "got.jpg"));
  fs::remove(store::folders().DATA / "state.tmp");  // the list as it was one change before
  // A directory that is not empty can neither be opened for writing nor taken away by a plain
  // remove, so the next save fails.
  fs::create_directories(store::folders().DATA / "state.tmp" / "x");
  EXPECT_THROW(store::remove_item("up"), std::runtime_error);
  EXPECT_THROW(store::mark_item_state("up", "got"), std::runtime_error);
  // The file may be deleted only after the shortened list is saved. In the other order a failed
  // save would leave a record whose file is gone.
  EXPECT_TRUE(fs::exists(store::folders().RECV / "got.jpg"));
  // The failed removal must not linger in memory either: a fresh load still shows the record.
  EXPECT_EQ(store::load_state()["files"].size(), 1u);
}

}  // namespace
}  // namespace meridoka
