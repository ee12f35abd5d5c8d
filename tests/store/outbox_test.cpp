// PC files and texts put into the shared list, and the PC files still waiting for a phone.
#include "backend/store/outbox.h"

#include <gtest/gtest.h>

#include "backend/store/marks.h"
#include "backend/store/prefs.h"
#include "backend/store/state.h"
#include "base/unicode.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Hands PC paths and texts to the store and checks both the records returned and the list they end
// up in. Files are real ones made under the test's own folder, since entries whose source is not
// an existing file are dropped. Additions go to the front of the list, whereas the returned array
// keeps the order given, so the two are compared in reverse. The last test follows the items on to
// pending_outbox(), which a mark or a preference can empty.
class Outbox : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Comes after the base set-up, so the preferences are read with this test's folders in place.
    store::prefs_reload();
  }
  std::string file(const std::string& rel, const std::string& body = "12345") {
    write_file(tmp / "pc" / rel, body);
    return (tmp / "pc" / rel).string();
  }
  // An item without the key yields an empty string and is not skipped, so the result is as long as
  // items.
  static std::vector<std::string> ids(const Json& items, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.value(key, std::string()));
    return out;
  }
};

TEST_F(Outbox, FilesArePointedAtNotCopied) {
  std::string a = file("报告 一.pdf", "1234567");
  Json added = store::add_outbox(Json::array({a}));
  ASSERT_EQ(added.size(), 1u);
  const Json& it = added[0];
  std::vector<std::string> keys;
  for (auto m = it.begin(); m != it.end(); ++m) keys.push_back(m.key());
  // Compared in order, which pins the exact set of fields as well as their sequence; an extra
  // field such as rel would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "src", "name", "size", "sender", "ts", "got"}));
  EXPECT_EQ(it["id"].get<std::string>().size(), 12u);
  EXPECT_EQ(it["src"], a);
  EXPECT_EQ(it["name"], "报告 一.pdf");
  EXPECT_EQ(it["size"], 7);
  EXPECT_EQ(it["sender"], "电脑");
  EXPECT_EQ(it["ts"], T0);
  // Checked apart from the value, because 0.0 would also compare equal to 0.
  EXPECT_TRUE(it["got"].is_number_integer());
  EXPECT_EQ(it["got"], 0);
  EXPECT_EQ(store::load_state()["files"][0], it);
  EXPECT_TRUE(fs::is_empty(store::folders().RECV));
}

TEST_F(Outbox, BadEntriesAreSkippedAndRepeatsAddedOnce) {
  std::string a = file("a.txt"), b = file("b.txt");
  fs::create_directories(tmp / "pc" / "folder");
  fs::create_symlink(tmp / "pc" / "none", tmp / "pc" / "dangling");
  // Puts b in the list beforehand, so naming it again below tests a repeat across calls; a_again
  // tests one within a call.
  store::add_outbox(Json::array({b}));
  // Another spelling of the path of a, which is recognised only if paths are normalised before
  // they are compared.
  std::string a_again = (tmp / "pc").string() + "//./a.txt";
  Json added = store::add_outbox(Json::array({
      a, (tmp / "pc" / "folder").string(), (tmp / "pc" / "missing.txt").string(), (tmp / "pc" / "dangling").string(),
      "", 42, Json{{"src", ""}, {"rel", "x/y"}}, a_again, b}));
  EXPECT_EQ(ids(added, "src"), (std::vector<std::string>{a}));
  // One record for b from the first call and one for a from the second.
  EXPECT_EQ(store::load_state()["files"].size(), 2u);
  EXPECT_EQ(store::add_outbox(Json::array()), Json::array());
  EXPECT_EQ(store::add_outbox(Json("not a list")), Json::array());
}

TEST_F(Outbox, FolderEntriesKeepTheirSafeRelativePaths) {
  Json entries = Json::array();
  for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) {
    // Backslashes count as separators and the ".." part is dropped, not resolved: "trip\..\1.jpg"
    // becomes "trip/1.jpg", where resolving would give "1.jpg".
    entries.push_back(Json{{"src", file(std::string("trip/") + n)}, {"rel", std::string("trip\\..\\") + n}, {"name", n}});
  }
  // Nothing is left of this path once its ".." parts are dropped, so the item is added without
  // rel.
  entries.push_back(Json{{"src", file("odd.txt")}, {"rel", "../.."}});
  Json added = store::add_outbox(entries);
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(added[0]["rel"], "trip/1.jpg");
  EXPECT_EQ(added[2]["rel"], "trip/3.jpg");
  EXPECT_FALSE(added[3].contains("rel"));
  // The first given stands lowest in the list.
  Json files = store::load_state()["files"];
  EXPECT_EQ(files[3]["id"], added[0]["id"]);
  EXPECT_EQ(files[0]["id"], added[3]["id"]);
}

TEST_F(Outbox, ResultCountsOnlyWhatSurvivesTheCut) {
  Json doc{{"files", Json::array()}};
  for (int i = 0; i < store::MAX_LIST; ++i) {
    doc["files"].push_back(Json{{"id", "t" + std::to_string(i)}, {"kind", "text"}, {"text", "x"}, {"sender", "电脑"}, {"ts", T0}});
  }
  write_state(doc);
  Json paths = Json::array();
  for (int i = 0; i < 502; ++i) paths.push_back(file("many/" + std::to_string(i) + ".txt"));
  Json added = store::add_outbox(paths);
  // The 502 new files push out all the old texts and also the first two of their own, 0.txt and
  // 1.txt. The result leaves those out and starts at 2.txt, while the list starts with the last
  // one given.
  EXPECT_EQ(added.size(), 500u);
  EXPECT_EQ(added[0]["name"], "2.txt");
  Json files = store::load_state()["files"];
  EXPECT_EQ(files.size(), 500u);
  EXPECT_EQ(files[0]["name"], "501.txt");
}

TEST_F(Outbox, TextsAreTrimmedCutAndLabelled) {
  EXPECT_EQ(store::add_text("  \n\t "), std::nullopt);
  EXPECT_EQ(store::add_text(""), std::nullopt);
  // Blank texts are refused before anything is saved.
  EXPECT_FALSE(fs::exists(store::folders().STATE_FILE));

  std::string long_text(25000, 'x');
  long_text.replace(0, 3, "中");  // 24998 characters, 25000 bytes
  auto pc = store::add_text("  " + long_text + "  ", "电脑");
  ASSERT_TRUE(pc);
  EXPECT_EQ(base::code_points((*pc)["text"].get<std::string>()), 20000u);
  // The limit counts characters, but size is the byte length after trimming and before the cut.
  // The text kept is 20002 bytes: one character of three bytes and 19999 of one.
  EXPECT_EQ((*pc)["size"], 25000);
  EXPECT_EQ((*pc)["name"], "文字消息");
  EXPECT_FALSE(pc->contains("devid"));
  EXPECT_FALSE(pc->contains("got"));

  auto phone = store::add_text("你好", "", "  AB12CD34  ", "Pixel 8");
  ASSERT_TRUE(phone);
  // An empty sender falls back to the phone label, and the device id is trimmed and put in lower
  // case.
  EXPECT_EQ((*phone)["sender"], "手机");
  EXPECT_EQ((*phone)["devid"], "ab12cd34");
  EXPECT_EQ((*phone)["size"], 6);
  EXPECT_TRUE(phone->contains("dev"));
  EXPECT_FALSE(phone->contains("to"));

  // Both are too long: the sender is cut from 30 to 20 characters, the device id from 40 to 32.
  auto labelled = store::add_text("hi", std::string(30, 's'), std::string(40, 'F'));
  EXPECT_EQ((*labelled)["sender"], std::string(20, 's'));
  EXPECT_EQ((*labelled)["devid"], std::string(32, 'f'));
  EXPECT_EQ(store::load_state()["files"].size(), 3u);
}

TEST_F(Outbox, PendingFilesAreThePcFilesNotYetTaken) {
  std::string a = file("a.txt"), b = file("b.txt");
  Json added = store::add_outbox(Json::array({a, b}));
  store::add_text("text", "电脑");
  write_file(store::folders().RECV / "r.jpg", "r");
  store::add_item(upload("phone", "r.jpg", T0, "r.jpg"));
  // A whole-item mark is enough to take the first file off the waiting list. The text and the
  // phone's upload never count, which leaves b.
  store::mark_item_state(added[0]["id"].get<std::string>(), "got", "", "127.0.0.2");
  EXPECT_EQ(ids(store::pending_outbox()), (std::vector<std::string>{added[1]["id"]}));
  store::prefs_set(Json{{"mod_send", false}});
  // With mod_send off nothing is reported as waiting, though b is still unmarked in the list.
  EXPECT_EQ(store::pending_outbox(), Json::array());
}

}  // namespace
}  // namespace meridoka
