// The transfer history: adding, merging, listing, deleting, its file and its seeding.
#include "backend/store/history.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "backend/store/csv_mirror.h"
#include "backend/store/folders.h"
#include "backend/store/prefs.h"
#include "base/json_file.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using store::hist_add;
using store::hist_delete;
using store::hist_file;
using store::hist_list;
using testing::read_file;
using testing::write_file;

// Both switches are on at the start, so hist_add records unless a test turns one off. The base
// SetUp comes first, because the preferences are written into its data folder.
class History : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    record(true, true);
  }
  // Writes the switches to the preferences file and reloads, since the copy in memory would
  // otherwise stay in force.
  static void record(bool sent, bool recv) {
    write_file(store::folders().DATA / "prefs.json", Json{{"record_sent", sent}, {"record_recv", recv}}.dump());
    store::prefs_reload();
  }
  // Writes the document past the history code, which has to notice the change by itself at its
  // next call.
  static void write_history(const Json& doc) { write_file(hist_file(), doc.dump()); }
  // Parses the file itself, so a test can tell what was saved from what a listing returns.
  static Json stored() { return Json::parse(read_file(hist_file())); }
  static Json row(const std::string& hid, const std::string& name, double ts, const std::string& iid = "",
                  const std::string& dev = "") {
    return Json{{"hid", hid}, {"name", name}, {"size", 1}, {"dev", dev}, {"ts", ts}, {"iid", iid}};
  }
  // Keeps the order of the rows, so comparing names also checks the sorting.
  static std::vector<std::string> names(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["name"].get<std::string>());
    return out;
  }
};

// The switch of the list and the name are checked before the file is touched. The blank name
// includes U+3000, the wide space of East Asian text, so trimming is not limited to ASCII.
TEST_F(History, NothingIsRecordedWhenSwitchedOffOrNameless) {
  record(false, true);
  EXPECT_FALSE(hist_add("sent", "a.txt", 3));
  EXPECT_FALSE(hist_add("recv", " \t\u3000 ", 3));
  EXPECT_FALSE(fs::exists(hist_file())) << "neither reads nor seeds the file";

  // Name and phone are trimmed, and the given time keeps its fraction. The id is made by hist_add,
  // so the expected row takes it from the result and only its length is checked.
  auto r = hist_add("recv", "  照片.jpg  ", 2048, " Pixel 8 ", "a1b2c3d4e5f6", 1700000123.25);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), Json({{"hid", (*r)["hid"]}, {"name", "照片.jpg"}, {"size", 2048}, {"dev", "Pixel 8"},
                             {"ts", 1700000123.25}, {"iid", "a1b2c3d4e5f6"}})
                           .dump());
  EXPECT_EQ((*r)["hid"].get<std::string>().size(), 12u);
  // The exact text fixes the format: one space of indent, "sent" before "recv", the keys in the
  // order they were added, non-ASCII names unescaped and no line break at the end.
  EXPECT_EQ(read_file(hist_file()),
            "{\n \"sent\": [],\n \"recv\": [\n  {\n   \"hid\": \"" + (*r)["hid"].get<std::string>() +
                "\",\n   \"name\": \"照片.jpg\",\n   \"size\": 2048,\n   \"dev\": \"Pixel 8\",\n"
                "   \"ts\": 1700000123.25,\n   \"iid\": \"a1b2c3d4e5f6\"\n  }\n ]\n}");
}

// An item id together with a phone identifies a row. The second "item1" for "Pixel" therefore
// replaces the first, the one for "iPhone" gets its own row, and the two equal adds without an id
// both stay: five adds leave four rows.
TEST_F(History, SameItemAndPhoneLeavesOneRow) {
  auto first = hist_add("sent", "old name.pdf", 10, "Pixel", "item1", T0 + 50);
  hist_add("sent", "other.pdf", 5, "Pixel", "", T0 + 1);
  hist_add("sent", "other.pdf", 5, "Pixel", "", T0 + 2);
  hist_add("sent", "old name.pdf", 10, "iPhone", "item1", T0 + 3);
  // The merged row keeps the id of the first one, so a client that remembers it can still delete
  // the row. It takes the new name and size but the later time, T0 + 50, and so stays at the top
  // although this call says T0 + 10.
  auto again = hist_add("sent", "new name.pdf", 20, "Pixel", "item1", T0 + 10);
  ASSERT_TRUE(first && again);
  EXPECT_EQ((*again)["hid"], (*first)["hid"]);
  EXPECT_EQ((*again)["ts"], T0 + 50) << "the later of the two times";

  Json rows = hist_list("sent");
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  EXPECT_EQ(rows[0], *again);
  EXPECT_EQ(rows[0]["name"], "new name.pdf");
  EXPECT_EQ(rows[0]["size"], 20);
  EXPECT_EQ(names(rows), (std::vector<std::string>{"new name.pdf", "old name.pdf", "other.pdf", "other.pdf"}));
  EXPECT_EQ(hist_list("recv"), Json::array());
}

// Lengths count characters, not bytes: the name keeps 160 characters of three bytes each and loses
// its extension. Blanks go before the cut, so the phone keeps 40 letters and the item id 32. A
// time of 0 counts as no time, and both mean the test clock's T0.
TEST_F(History, CapsTrimsAndTimes) {
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "文";
  auto r = hist_add("sent", long_name + ".txt", 0, "   " + std::string(50, 'n') + "   ", "  " + std::string(40, 'f'));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["name"], [&] {
    std::string s;
    for (int i = 0; i < 160; ++i) s += "文";
    return s;
  }());
  EXPECT_EQ((*r)["dev"], std::string(40, 'n'));
  EXPECT_EQ((*r)["iid"], std::string(32, 'f'));
  EXPECT_EQ((*r)["ts"], T0) << "no time means now";
  EXPECT_EQ((*hist_add("recv", "z", 0, "", "", 0.0))["ts"], T0) << "0 means now";
}

// Rows are sorted by time, newest first. With equal times the new row goes on top and the stored
// ones keep their order. A time stored as text is read as a number, and a row without one sinks to
// the end. An unknown or empty kind means the sent list.
TEST_F(History, OrderKindsAndTheCap) {
  write_history(Json{{"sent", Json::array({row("h1", "same-a", T0), Json{{"name", "no time"}},
                                           row("h2", "same-b", T0), Json{{"name", "text time"}, {"ts", "1699999990"}}})},
                     {"recv", Json::array()}});
  hist_add("whatever", "new", 1, "", "", T0);
  EXPECT_EQ(names(hist_list("sent")),
            (std::vector<std::string>{"new", "same-a", "same-b", "text time", "no time"}));
  EXPECT_EQ(names(hist_list("")), names(hist_list("sent")));

  Json full = Json::array();
  // Row i is i seconds older than T0, so the list is full and already in order, and the last row
  // is the oldest.
  for (int i = 0; i < store::HIST_MAX; ++i) full.push_back(row("r" + std::to_string(i), "f" + std::to_string(i), T0 - i));
  write_history(Json{{"sent", Json::array({row("s", "keep me", 1)})}, {"recv", full}});
  hist_add("recv", "newest", 1, "", "", T0 + 1);
  Json recv = hist_list("recv");
  ASSERT_EQ(recv.size(), static_cast<std::size_t>(store::HIST_MAX));
  EXPECT_EQ(recv[0]["name"], "newest");
  // The list held f0 to f2999. The new row pushes out the oldest one, so f2998 is now last. The
  // cap applies to one list at a time, so the very old sent row is not touched.
  EXPECT_EQ(recv.back()["name"], "f2998");
  EXPECT_EQ(names(hist_list("sent")), std::vector<std::string>{"keep me"});
}

// A row needs to be an object with a name that is text and not blank; the other four entries are
// dropped at the next save. Beyond that a row is not tidied: the unknown key and the size stored
// as text come back as they were. A "recv" that is no list starts empty, and other top-level keys
// are not kept.
TEST_F(History, StoredRowsSurviveAsTheyAre) {
  Json odd{{"name", "odd.bin"}, {"extra", Json{{"k", 1}}}, {"size", "12"}};
  write_history(Json{{"sent", Json::array({odd, Json{{"name", "  "}}, 7, Json{{"size", 3}}, Json{{"name", 5}}})},
                     {"recv", "not a list"},
                     {"other", true}});
  hist_add("recv", "new.txt", 1, "", "", T0);
  EXPECT_EQ(stored().dump(), Json({{"sent", Json::array({odd})}, {"recv", hist_list("recv")}}).dump());
  // The stored row has no id, and an empty id in the request must not be matched with it.
  EXPECT_EQ(hist_delete("sent", {""}), 0) << "a row without an id cannot be deleted";
}

TEST_F(History, DeleteCountsWhatWentAndSkipsNeedlessWrites) {
  EXPECT_EQ(hist_delete("sent", {}), 0);
  EXPECT_EQ(hist_delete("sent", {"", ""}), 0);
  EXPECT_FALSE(fs::exists(hist_file())) << "no ids: the file is neither read nor seeded";

  write_history(Json{{"sent", Json::array({row("a", "1", 3), row("b", "2", 2), row("c", "3", 1)})},
                     {"recv", Json::array({row("a", "r", 1)})}});
  const std::string before = read_file(hist_file());
  // An id that is not found leaves the file as it was, byte for byte.
  EXPECT_EQ(hist_delete("sent", {"zz"}), 0);
  EXPECT_EQ(read_file(hist_file()), before);
  // The result counts rows removed, not ids given, so "zz" does not add to it. The received row
  // with the same id "a" stays, since ids are looked up in one list only.
  EXPECT_EQ(hist_delete("sent", {"a", "c", "zz"}), 2);
  EXPECT_EQ(names(hist_list("sent")), std::vector<std::string>{"2"});
  EXPECT_EQ(names(hist_list("recv")), std::vector<std::string>{"r"});

  // A save that fails removes nothing and says so.
  fs::create_directories(store::folders().DATA / "history.tmp" / "in the way");
  // The row is taken out before the save is tried, so a failed save must bring it back; the 0
  // tells the caller that nothing went.
  EXPECT_EQ(hist_delete("sent", {"b"}), 0);
  EXPECT_EQ(names(hist_list("sent")), std::vector<std::string>{"2"});
}

// A file that cannot be understood is never simply overwritten: listing treats it as empty and
// leaves it, and the first save moves it aside. The byte-order mark makes an otherwise good
// document count as damaged too.
TEST_F(History, DamagedFileIsKeptAsideUnreadableOneIsKept) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"sent\": [{\"name\": \"a\"}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"sent\": []}"},
      {"top level a list", "[{\"name\": \"a\"}]"},
  };
  for (const auto& c : cases) {
    // Clearing the folder keeps the set-aside file of the previous case from passing for that of
    // this one, as both would have the same name.
    fs::remove_all(store::folders().DATA);
    fs::create_directories(store::folders().DATA);
    write_file(hist_file(), c.text);
    EXPECT_EQ(hist_list("sent"), Json::array()) << c.what;
    EXPECT_EQ(read_file(hist_file()), c.text) << "listing does not rewrite: " << c.what;
    auto r = hist_add("sent", "new.txt", 1, "", "", T0);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(stored(), Json({{"sent", Json::array({*r})}, {"recv", Json::array()}})) << c.what;
    // The suffix is the test clock in whole seconds: T0 is 1700000000.5 and loses its half.
    fs::path aside = store::folders().DATA / "history.json.bad-1700000000";
    ASSERT_TRUE(fs::exists(aside)) << c.what;
    EXPECT_EQ(read_file(aside), c.text) << c.what;
  }

  fs::remove_all(store::folders().DATA);
  // A folder in the file's place can be neither read nor replaced. The caller still gets the row,
  // nothing is kept of it, and the folder is left where it is.
  fs::create_directories(hist_file() / "folder in the way");
  EXPECT_TRUE(hist_add("sent", "x", 1)) << "the row is still returned";
  EXPECT_TRUE(fs::is_directory(hist_file() / "folder in the way"));
  EXPECT_EQ(hist_list("sent"), Json::array());
}

// Six threads add eight rows apiece, the even ones to the sent list and the odd ones to the
// received list, so 24 land in either. The item ids differ (t * 100 + i), so no rows are merged.
// An add that did not hold the lock from reading to saving would lose rows of another thread.
TEST_F(History, ParallelAddsAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 8; ++i)
        hist_add(t % 2 ? "recv" : "sent", "f" + std::to_string(t) + "-" + std::to_string(i), i, "P",
                 "i" + std::to_string(t * 100 + i));
    });
  // The lists are counted only after the last thread has ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(hist_list("sent").size(), 24u);
  EXPECT_EQ(hist_list("recv").size(), 24u);
  // The mirror is rewritten at each save, so its line count shows that the last write saw all
  // rows, not just those of its own thread.
  const std::string mirror = read_file(store::_hist_csv_path("recv"));
  EXPECT_EQ(std::count(mirror.begin(), mirror.end(), '\n'), 25) << "the header and every row";
}

// Seeding reads the items through the shared list, which leaves out files that are gone.
class Seeding : public History {
 protected:
  // The source file has to exist, because the shared list leaves out items whose file is gone. got
  // is the time of a fetch, with 0 for none, and got_dev maps phones to their own times.
  Json pc_file(const std::string& id, const std::string& name, double ts, Json got, Json got_dev) {
    fs::path src = tmp / "pc" / name;
    write_file(src, "0123456789");
    return Json{{"id", id},     {"kind", "file"}, {"src", src.string()}, {"name", name}, {"size", 10},
                {"sender", "电脑"}, {"ts", ts},     {"got", got},           {"got_dev", got_dev}};
  }
  // Does the same for an upload: the file goes into the received folder, and the size is set to
  // its four bytes.
  Json phone_file(const std::string& id, const std::string& name, double ts, const std::string& dev) {
    write_file(store::folders().RECV / name, "abcd");
    Json r = upload(id, name, ts, name, dev);
    r["size"] = 4;
    return r;
  }
};

TEST_F(Seeding, FromTheSharedList) {
  record(false, false);
  Json text{{"id", "t1"}, {"kind", "text"}, {"name", "文字消息"}, {"text", "hi"}, {"size", 2}, {"sender", "手机"}, {"ts", T0}};
  Json bt = phone_file("b1", "bt.jpg", T0 - 1, "");
  bt["sender"] = "蓝牙";
  // "p1" was fetched by two phones and gives two sent rows with the times from got_dev. "p2" knows
  // no phones and gives one row with the time in got, and "p3" was never fetched and gives none.
  // Uploads become received rows. The text message and the item sent by Bluetooth are left out.
  write_state(Json{{"files", Json::array({
                                 pc_file("p1", "两台.pdf", T0 - 10, T0 - 9, Json{{"aaaa1111", T0 - 5}, {"bbbb2222", T0 - 8}}),
                                 pc_file("p2", "got only.pdf", T0 - 20, T0 - 19, Json::object()),
                                 pc_file("p3", "never.pdf", T0 - 30, 0, Json::object()),
                                 phone_file("u1", "上传.mp4", T0 - 40, "Pixel"),
                                 phone_file("u2", "no time.png", 0, "iPhone"),
                                 text,
                                 bt,
                             })}});
  Json sent = hist_list("sent");
  ASSERT_TRUE(fs::exists(hist_file())) << "a listing seeds and writes the file, switches off or not";
  EXPECT_FALSE(fs::exists(store::_hist_csv_path("sent")));
  // The ids are newly made and cannot be written down in the expected rows, so they are checked
  // for their length and removed. The rows are passed by value, which leaves the original list
  // with its ids for the comparison below.
  auto strip_hid = [](Json rows) {
    for (auto& r : rows) {
      EXPECT_EQ(r["hid"].get<std::string>().size(), 12u);
      r.erase("hid");
    }
    return rows;
  };
  // The phones' keys are not shown as names, so dev stays empty for sent rows.
  EXPECT_EQ(strip_hid(sent), Json::parse(R"([
    {"name": "两台.pdf", "size": 10, "dev": "", "ts": 1699999995.5, "iid": "p1"},
    {"name": "两台.pdf", "size": 10, "dev": "", "ts": 1699999992.5, "iid": "p1"},
    {"name": "got only.pdf", "size": 10, "dev": "", "ts": 1699999981.5, "iid": "p2"}])"));
  // The upload with time 0 gets the current time, T0, and therefore comes first.
  EXPECT_EQ(strip_hid(hist_list("recv")), Json::parse(R"([
    {"name": "no time.png", "size": 4, "dev": "iPhone", "ts": 1700000000.5, "iid": "u2"},
    {"name": "上传.mp4", "size": 4, "dev": "Pixel", "ts": 1699999960.5, "iid": "u1"}])"));
  // The ids are part of this comparison. A second seeding would have made new ones.
  EXPECT_EQ(stored()["sent"], sent) << "seeded once, then read back";
}

TEST_F(Seeding, EmptyOrUnusableListGivesEmptyLists) {
  // With nothing shared, two empty lists are written all the same, so the next call finds a file
  // and does not seed again.
  EXPECT_EQ(hist_list("recv"), Json::array());
  EXPECT_EQ(read_file(hist_file()), "{\n \"sent\": [],\n \"recv\": []\n}");

  // Seeding happens only while there is no history file, so it has to go before the second list
  // can be tried.
  fs::remove(hist_file());
  write_file(store::folders().STATE_FILE, "{\"files\": 5}");
  EXPECT_EQ(hist_list("sent"), Json::array());
  EXPECT_TRUE(fs::exists(hist_file()));
}

// A number is cut to a whole one, 12.9 to 12, and text is accepted only if it is a whole number,
// blanks aside. A missing size is 0. An item whose size or time cannot be read is skipped, as are
// a blank name and an entry that is no object, without harming the rest.
TEST_F(Seeding, ValuesThatAreNotNumbers) {
  auto item = [](Json size, Json ts, const char* name = "f.bin") {
    return Json{{"id", "i"}, {"kind", "file"}, {"name", name}, {"size", size}, {"sender", "手机"}, {"dev", "P"}, {"ts", ts}};
  };
  Json doc = store::_hist_seed_from(Json::array({
      item(12.9, T0), item("12.9", T0, "text fraction"), item("abc", T0, "letters"), item(" 7 ", T0 - 1, "text int"),
      item(nullptr, T0 - 2, "no size"), item(5, "soon", "text time"), item(5, "1700000000", "time as text"),
      item(5, T0 - 3, "   "), Json("not an item"),
  }));
  Json recv = doc["recv"];
  std::vector<std::pair<std::string, Json>> got;
  for (const auto& r : recv) got.emplace_back(r["name"].get<std::string>(), r["size"]);
  // The order shows that a time given as text counts as a number: 1700000000 lies between T0, half
  // a second later, and T0 - 1.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Json>>{
                     {"f.bin", 12}, {"time as text", 5}, {"text int", 7}, {"no size", 0}}));
  EXPECT_EQ(doc["sent"], Json::array());
}

}  // namespace
}  // namespace meridoka

namespace meridoka {
namespace {

// The history keeps a parsed copy between calls. These tests check that the copy, the file and the
// mirrors do not drift apart; both switches are on so that the mirrors are written too.
class KeptHistory : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    testing::write_file(store::folders().DATA / "prefs.json", Json{{"record_sent", true}, {"record_recv", true}}.dump());
    store::prefs_reload();
  }
  static Json on_disk() { return Json::parse(testing::read_file(store::hist_file())); }
};

// The file is the authority: a change made outside the program must be found by the next call,
// even where the kept copy looks current.
TEST_F(KeptHistory, ChangeByHandIsSeenByTheNextOperation) {
  ASSERT_TRUE(store::hist_add("recv", "mine.txt", 1, "P", "i1", T0));
  ASSERT_EQ(store::hist_list("recv").size(), 1u);
  // Rewritten in place by an editor, then replaced by another file of the same size and time.
  const Json hand{{"sent", Json::array()},
                  {"recv", Json::array({Json{{"hid", "h1"}, {"name", "hand.txt"}, {"ts", T0}}})}};
  testing::write_file(store::hist_file(), hand.dump());
  ASSERT_EQ(store::hist_list("recv").size(), 1u);
  EXPECT_EQ(store::hist_list("recv")[0]["name"], "hand.txt");
  Json other = hand;
  // One letter for another keeps the size. With the time copied below, neither size nor time gives
  // the swap away, only the fact that another file now has this name.
  other["recv"][0]["name"] = "hanx.txt";
  const fs::path elsewhere = store::folders().DATA / "other.json";
  testing::write_file(elsewhere, other.dump());
  fs::last_write_time(elsewhere, fs::last_write_time(store::hist_file()));
  fs::rename(elsewhere, store::hist_file());
  EXPECT_EQ(store::hist_list("recv")[0]["name"], "hanx.txt");
  // The next change starts from what the file holds, and the mirror follows it.
  ASSERT_TRUE(store::hist_add("recv", "after.txt", 1, "P", "i2", T0 + 5));
  // "hand.txt" and "mine.txt" do not return. The new row is later and comes first, with the row
  // from the replaced file after it.
  EXPECT_EQ(on_disk()["recv"].size(), 2u);
  EXPECT_EQ(on_disk()["recv"][1]["name"], "hanx.txt");
  const std::string mirror = testing::read_file(store::_hist_csv_path("recv"));
  EXPECT_NE(mirror.find("hanx.txt"), std::string::npos);
  // Removed by hand: seeded anew from the (empty) list.
  fs::remove(store::hist_file());
  EXPECT_EQ(store::hist_list("recv"), Json::array());
}

TEST_F(KeptHistory, KeptCopyFileAndMirrorsAgreeAfterARandomSequence) {
  // A fixed seed gives the same sequence in each run, so a failing step can be repeated.
  std::mt19937 rng(28);
  for (int step = 0; step < 300; ++step) {
    clock = T0 + step;
    const char* kind = rng() % 2 ? "sent" : "recv";
    // Three of the five values add a row; one deletes and one lists.
    const int op = static_cast<int>(rng() % 5);
    if (op <= 2) {
      // Often the same item and phone again: the row is replaced, not added.
      (void)store::hist_add(kind, "f" + std::to_string(step) + ".txt", step, "P" + std::to_string(rng() % 3),
                            "i" + std::to_string(rng() % 40), T0 + double(rng() % 500));
    } else if (op == 3) {
      Json rows = store::hist_list(kind);
      if (!rows.empty()) (void)store::hist_delete(kind, {rows[rng() % rows.size()]["hid"].get<std::string>()});
    } else {
      (void)store::hist_list(kind);
    }
    if (!fs::exists(store::hist_file())) continue;
    const Json disk = on_disk();
    Json kept;
    {
      // The lock is held only for the load. The comparisons work on a copy taken meanwhile.
      std::lock_guard<std::recursive_mutex> g(store::hist_lock());
      kept = store::_hist_load();
    }
    // ASSERT ends the test at the first step that differs; later steps would only repeat the same
    // damage.
    ASSERT_EQ(kept, disk) << step;
    // The file joined from kept row texts is the document written out afresh.
    ASSERT_EQ(testing::read_file(store::hist_file()), base::json_file_text(kept, 1)) << step;
    for (const char* k : {"sent", "recv"}) {
      const fs::path mirror = store::_hist_csv_path(k);
      if (!fs::exists(mirror)) continue;
      // The mirror on disk must equal one made from scratch from the sorted rows of the file, so a
      // row text that was kept too long shows up at once.
      ASSERT_EQ(testing::read_file(mirror), store::_hist_csv_text(k, store::_hist_sort(disk[k]))) << step << " " << k;
    }
  }
}

TEST_F(KeptHistory, FailedSaveIsNotTrusted) {
  ASSERT_TRUE(store::hist_add("sent", "a.txt", 1, "", "", T0));
  const std::string before = testing::read_file(store::hist_file());
  fs::create_directories(store::folders().DATA / "history.tmp" / "x");  // every save now fails
  // The caller gets its row even though it could not be saved, as the transfer itself did take
  // place.
  EXPECT_TRUE(store::hist_add("sent", "b.txt", 1, "", "", T0 + 1));
  EXPECT_EQ(testing::read_file(store::hist_file()), before);
  // The new row was already part of the document that failed to save. Had that document been kept
  // as the current copy, this listing would have two rows and the file one.
  EXPECT_EQ(store::hist_list("sent").size(), 1u) << "the list is what the file holds";
}

}  // namespace
}  // namespace meridoka
