// The window's sending operations over the real store: folder walks, send outcomes, the text
// bar's rules, withdrawing and deleting (failures shown as failures), and item paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/folders.h"
#include "backend/store/outbox.h"
#include "backend/store/state.h"
#include "base/unicode.h"
#include "desktop/toolkit/style.h"
#include "desktop/window/folder_walk.h"
#include "desktop/window/sending.h"
#include "tests/store/store_fixture.h"

namespace fs = std::filesystem;
using namespace meridoka;
using meridoka::testing::write_file;

namespace {

// One recorded call of the host's flash hook. The colour arrives as a string view and is copied,
// so that it can be compared after the call has returned.
struct Flash {
  std::string text;
  std::string color;
  double secs;
};

// Stands in for the window: the host hooks write into these fields, and the tests read them back
// next to the real store's contents.
class Sending : public meridoka::testing::StoreTest {
 protected:
  std::vector<Flash> flashes;
  std::vector<std::string> logs, questions;
  int refreshes = 0;
  // The reply the ask hook gives to a question. True stands for Yes, and a test sets it to false
  // to check that nothing is removed.
  bool answer = true;
  window::SendHost host;
  // Takes the entries of sends made off the main thread until pump_once sends them.
  window::SafeQueue<Json> q;

  void SetUp() override {
    StoreTest::SetUp();
    host.flash = [this](const std::string& t, std::string_view c, double s) { flashes.push_back({t, std::string(c), s}); };
    host.refresh = [this] { ++refreshes; };
    // Title and message are joined with "|", so one string comparison covers both.
    host.ask = [this](const std::string& title, const std::string& msg) {
      questions.push_back(title + "|" + msg);
      return answer;
    };
    host.log = [this](const std::string& l) { logs.push_back(l); };
  }
  fs::path file(const std::string& rel, const std::string& body = "x") {
    fs::path p = tmp / "pc" / rel;
    write_file(p, body);
    return p;
  }
  // Keeps the order of the entries, so comparing the result checks the walk's order as well as its
  // contents.
  std::vector<std::string> rels(const Json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["rel"].get<std::string>());
    return out;
  }
};

}  // namespace

TEST_F(Sending, FolderWalkOrderLinksAndLoops) {
  file("Trip/b.txt");
  file("Trip/A.txt");
  file("Trip/img/2.jpg");
  file("Trip/img/10.jpg");
  file("Trip/Docs/x.pdf");
  file("Trip/.hidden");
  fs::create_directories(tmp / "pc" / "Trip" / "empty" / "deeper");
  file("Other/o.txt");
  // Links to folders are not entered. This one would bring in files from outside Trip, and the
  // next one leads back to Trip itself, so following it would never end.
  fs::create_directory_symlink(tmp / "pc" / "Other", tmp / "pc" / "Trip" / "linkdir");
  fs::create_directory_symlink(tmp / "pc" / "Trip", tmp / "pc" / "Trip" / "img" / "loop");
  // A link to a file outside the chosen folder is not sent; one to a file inside it is.
  fs::create_symlink(tmp / "pc" / "Other" / "o.txt", tmp / "pc" / "Trip" / "zlink.txt");
  // A relative target is resolved from the link's own folder, so from Docs this leads to
  // Trip/A.txt, inside the chosen folder.
  fs::create_symlink("../A.txt", tmp / "pc" / "Trip" / "Docs" / "inlink.txt");
  fs::create_symlink(tmp / "pc" / "missing", tmp / "pc" / "Trip" / "dangling");
  // Root can read a folder whatever its permission bits say, so secret.txt would then turn up in
  // the walk. The locked folder is therefore made only for other users.
  const bool root = ::geteuid() == 0;
  if (!root) {
    file("Trip/locked/secret.txt");
    fs::permissions(tmp / "pc" / "Trip" / "locked", fs::perms::none);
  }
  auto w = window::walk_folder(tmp / "pc" / "Trip");
  // The rights come back right after the walk and before any check, because the locked folder
  // could not be emptied and removed without them.
  if (!root) fs::permissions(tmp / "pc" / "Trip" / "locked", fs::perms::owner_all);
  EXPECT_EQ(rels(w.entries), (std::vector<std::string>{"Trip/.hidden", "Trip/A.txt", "Trip/b.txt", "Trip/Docs/inlink.txt",
                                                       "Trip/Docs/x.pdf", "Trip/img/10.jpg", "Trip/img/2.jpg"}));
  // Entry 3 is Docs/inlink.txt: "rel" keeps the link's own name and place, while "src" holds the
  // resolved target.
  EXPECT_EQ(w.entries[3]["src"], fs::canonical(tmp / "pc" / "Trip" / "A.txt").string())
      << "a file link is sent as the file it leads to";
  // The count matches the seven listed files, so skipped links and the unreadable folder add
  // nothing to it.
  EXPECT_EQ(w.found, 7u);
  EXPECT_FALSE(w.bounded || w.cancelled);
  // A trailing separator names the same folder.
  EXPECT_EQ(rels(window::walk_folder((tmp / "pc" / "Trip").string() + "/").entries), rels(w.entries));
  // Nothing at all from a missing folder.
  EXPECT_TRUE(window::walk_folder(tmp / "pc" / "nope").entries.empty());
}

// The tree has seven files: six directly in Big and one in Big/sub.
TEST_F(Sending, FolderWalkBoundsAndCancel) {
  for (int i = 0; i < 6; ++i) file("Big/f" + std::to_string(i) + ".txt");
  file("Big/sub/g.txt");
  struct Case {
    const char* name;
    // The values are, in order, the most files to list, the most folder entries to look at, and a
    // pointer to a stop flag, which may be null.
    window::WalkLimits lim;
    std::size_t entries, found;
    bool bounded, cancelled;
  };
  // Set before the walk begins, so the cancelled case gives the same result on each run without a
  // second thread.
  std::atomic<bool> stop{true};
  // The two bounds act differently. Past the files bound the walk goes on counting, so a limit of
  // 3 gives 3 entries but 7 found, and "bounded" stays false. The entries bound ends the walk: Big
  // alone holds seven entries, so a limit of 4 is met there, with nothing listed and "bounded"
  // set.
  Case cases[] = {
      {"no bound reached", {}, 7, 7, false, false},
      {"files bound", {3, 200000, nullptr}, 3, 7, false, false},
      {"entries bound", {500, 4, nullptr}, 0, 0, true, false},
      {"cancelled", {500, 200000, &stop}, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    auto w = window::walk_folder(tmp / "pc" / "Big", c.lim);
    EXPECT_EQ(w.entries.size(), c.entries) << c.name;
    EXPECT_EQ(w.found, c.found) << c.name;
    EXPECT_EQ(w.bounded, c.bounded) << c.name;
    EXPECT_EQ(w.cancelled, c.cancelled) << c.name;
  }
}

// The cases share one store and depend on their order: "listed already" holds because the first
// case has put a.txt on the list.
TEST_F(Sending, SendOutcomes) {
  auto a = file("a.txt"), b = file("中文 空格 [1] $x.txt");
  fs::create_directories(tmp / "pc" / "dir");
  struct Case {
    const char* name;
    Json entries;
    std::string text;
    std::string color;
  } cases[] = {
      {"two files and a folder", Json::array({a.string(), b.string(), (tmp / "pc" / "dir").string()}),
       "已把 2 个文件放进发送列表", std::string(toolkit::OK)},
      {"listed already", Json::array({a.string()}), "这些文件已经在列表里了", std::string(toolkit::MUTED)},
      {"a folder alone", Json::array({(tmp / "pc" / "dir").string()}), "暂不支持整个文件夹，请拖单个文件（可多选）",
       std::string(toolkit::WARN)},
      {"missing file", Json::array({(tmp / "pc" / "gone").string()}), "这些文件已经在列表里了", std::string(toolkit::MUTED)},
      {"empty list", Json::array(), "这些文件已经在列表里了", std::string(toolkit::MUTED)},
  };
  for (const auto& c : cases) {
    // Only the notices are reset between cases, so the check for exactly one notice applies to
    // this send alone. The store keeps its items.
    flashes.clear();
    window::send_files(host, q, c.entries);
    ASSERT_EQ(flashes.size(), 1u) << c.name;
    EXPECT_EQ(flashes[0].text, c.text) << c.name;
    EXPECT_EQ(flashes[0].color, c.color) << c.name;
  }
  auto items = store::list_items();
  ASSERT_EQ(items.size(), 2u);
  // The list has the newest item first, so b, sent after a, is at index 0.
  EXPECT_EQ(items[0]["src"], b.string()) << "the name passes through as it is";
}

// A send from another thread must neither show a notice nor change the store; it leaves its
// entries in the queue and writes a log line. Each thread is joined before the next starts, which
// fixes the order as a, then b.
TEST_F(Sending, OffTheMainThreadEntriesAreQueuedAndThePumpSendsThem) {
  auto a = file("a.txt"), b = file("b.txt");
  std::thread([&] { window::send_files(host, q, Json::array({a.string()})); }).join();
  std::thread([&] { window::send_files(host, q, Json::array({b.string()})); }).join();
  EXPECT_TRUE(flashes.empty());
  EXPECT_TRUE(store::list_items().empty());
  ASSERT_FALSE(logs.empty());
  // rfind with position 0 tests for a prefix; what follows the bracket is not compared.
  EXPECT_EQ(logs[0].rfind("send_files 在非主线程(", 0), 0u);
  // One call empties the queue. The two queued sends stay separate, so there are two notices and
  // two refreshes.
  window::pump_once(host, q);
  EXPECT_EQ(flashes.size(), 2u);
  EXPECT_EQ(refreshes, 2);
  auto items = store::list_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["src"], b.string()) << "sent in the order queued";
  EXPECT_TRUE(q.empty());
}

// The walk lists 3 of 5 files but reports 5 found. Passing that count along lets send_files work
// out the 2 left out, and the notice turns to the warning colour.
TEST_F(Sending, AFolderLargerThanTheListSaysWhatWasNotAdded) {
  for (int i = 0; i < 5; ++i) file("F/f" + std::to_string(i) + ".txt");
  auto w = window::walk_folder(tmp / "pc" / "F", {3, 200000, nullptr});
  window::send_files(host, q, w.entries, window::FolderCount{w.found});
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(flashes[0].text, "已把 3 个文件放进发送列表，2 个没有加入（发送列表最多 500 项）");
  EXPECT_EQ(flashes[0].color, toolkit::WARN);
  auto items = store::list_items();
  ASSERT_EQ(items.size(), 3u);
  // The walk's first file ends up last, because later additions go on top of the list.
  EXPECT_EQ(items[2]["rel"], "F/f0.txt");
  // The whole folder again: nothing new, and the plain message.
  flashes.clear();
  auto all = window::walk_folder(tmp / "pc" / "F", {3, 200000, nullptr});
  // With a folder count of 1 and one entry, nothing was left out, so the message for files already
  // listed appears without a remainder.
  window::send_files(host, q, Json::array({all.entries[0]}), window::FolderCount{1});
  EXPECT_EQ(flashes[0].text, "这些文件已经在列表里了");
}

// The flag, not the wording, tells the placeholder from typed text: the same words are sent when
// the flag is off. White space is trimmed at both ends, and line feeds inside the text stay.
TEST_F(Sending, TextBarPlaceholderAndEnterKeys) {
  const std::string ph = "输入要发到手机的文字…";
  struct TextCase {
    std::string content;
    bool ph_on;
    std::string out;
  } texts[] = {{ph, true, ""}, {ph, false, ph}, {"  \n\t ", false, ""}, {"\n hi\nthere \n", false, "hi\nthere"}};
  for (const auto& c : texts) EXPECT_EQ(window::text_to_send(c.content, c.ph_on, ph), c.out) << c.content;
  // The state is a set of modifier bits. Shift (1) or Control (4) stops Enter from sending, so 5,
  // which is both, does too; the other bits tested have no effect.
  struct KeyCase {
    unsigned state;
    bool sends;
  } keys[] = {{0, true}, {2 /* Caps Lock */, true}, {1 /* Shift */, false}, {4 /* Control */, false}, {5, false},
              {8 /* Alt */, true}};
  for (const auto& k : keys) EXPECT_EQ(window::enter_sends(k.state), k.sends) << k.state;
}

// An empty text returns false and stores nothing, which is why only two items are counted at the
// end.
TEST_F(Sending, TextsAndTheirFlashes) {
  EXPECT_FALSE(window::send_text(host, ""));
  EXPECT_EQ(flashes.back().text, "先输入要发送的文字");
  EXPECT_EQ(flashes.back().secs, 3.0);
  EXPECT_TRUE(window::send_text(host, "hello\nphone"));
  EXPECT_EQ(flashes.back().text, "文字已送到手机，手机列表里点文字即可复制");
  std::string longer;
  // This character takes three bytes in UTF-8, so the text has 20005 characters but 60015 bytes.
  // The limit of 20000 must be counted in characters, or the stored text would come out far
  // shorter.
  for (int i = 0; i < 20005; ++i) longer += "字";
  EXPECT_TRUE(window::send_text(host, longer));
  EXPECT_EQ(flashes.back().text, "文字太长，只发送了前 20000 个字");
  EXPECT_EQ(flashes.back().color, toolkit::WARN);
  auto items = store::list_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(base::code_points(items[0]["text"].get<std::string>()), 20000u);
}

// The question and the notice cut the name at different lengths, counting the ellipsis: 29
// characters plus "…" make 30 in the question, and 19 plus "…" make 20 in the notice.
TEST_F(Sending, WithdrawQuestionsCutNamesAndLeaveThePcFile) {
  auto p = file("a-very-long-file-name-that-goes-on-and-on.txt", "original");
  window::send_files(host, q, Json::array({p.string()}));
  Json item = store::list_items()[0];
  answer = false;
  window::out_close(host, Json{{"kind", "file"}, {"item", item}});
  EXPECT_EQ(store::list_items().size(), 1u) << "No keeps it";
  answer = true;
  flashes.clear();
  window::out_close(host, Json{{"kind", "file"}, {"item", item}});
  EXPECT_EQ(questions.back(),
            "从发送列表移除|把「a-very-long-file-name-that-go…」从发送列表里移除？\n电脑上的原文件不会被删除。");
  EXPECT_EQ(flashes.back().text, "已把「a-very-long-file-na…」从发送列表移除");
  EXPECT_TRUE(store::list_items().empty());
  EXPECT_EQ(meridoka::testing::read_file(p), "original");
  // A nameless file, and a text with line feeds.
  window::out_close(host, Json{{"kind", "file"}, {"item", {{"id", "000000000000"}}}});
  // Without a name, the question falls back to the general word for a file.
  EXPECT_NE(questions.back().find("「文件」"), std::string::npos);
  // Line feeds within the text become spaces, so the quoted text stays on one line below the
  // question.
  window::out_close(host, Json{{"kind", "text"}, {"item", {{"id", "1"}, {"text", "line one\nline two"}}}});
  EXPECT_EQ(questions.back(), "撤掉这段文字|从手机列表里撤掉这段文字？\n\nline one line two");
}

// An empty list is reported without asking anything. Later the store holds three items, but the
// one sent by the phone is neither counted nor removed, so both messages say 2.
TEST_F(Sending, ClearOutCountsOnlyPcItems) {
  window::clear_out(host);
  EXPECT_EQ(flashes.back().text, "发送列表已经是空的");
  EXPECT_TRUE(questions.empty());
  auto a = file("a.txt");
  window::send_files(host, q, Json::array({a.string()}));
  window::send_text(host, "hi");
  store::add_text("from the phone", "手机", "dev1", "Pixel");
  window::clear_out(host);
  // Only the question's first line is compared; the text after the first line feed is left open.
  EXPECT_EQ(questions.back().substr(0, questions.back().find('\n')), "清空发送列表|把发送列表里的 2 项全部移除？");
  EXPECT_EQ(flashes.back().text, "已清空发送列表（2 项）");
  auto left = store::list_items();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["sender"], "手机");
}

// Deleting a received entry removes the record and the copy in RECV together, after a question.
TEST_F(Sending, DeletingReceivedEntriesAndShowingFailures) {
  write_file(store::folders().RECV / "got.jpg", "phone bytes");
  store::add_item(upload("aaaaaaaaaaa1", "got.jpg", T0, "got.jpg"));
  Json entry = store::list_items()[0];
  // An entry marked "receiving" is turned away before the question, so nothing is asked at all.
  window::inbox_del(host, Json{{"id", "x"}, {"receiving", true}, {"name", "up.bin"}});
  EXPECT_TRUE(questions.empty()) << "an upload under way is left alone";
  window::inbox_del(host, entry);
  EXPECT_EQ(questions.back(), "删除记录|「got.jpg」\n\n会把电脑上这份记录（和收到的副本）一起删掉，手机里的原文件不受影响。");
  EXPECT_EQ(flashes.back().text, "已删除 「got.jpg」");
  EXPECT_FALSE(fs::exists(store::folders().RECV / "got.jpg"));
  EXPECT_EQ(logs.back(), "inbox: 删除 got.jpg (aaaaaaaaaaa1)");

  // A copy that cannot be deleted (a folder stands where it was): shown as a failure.
  fs::create_directories(store::folders().RECV / "stuck.jpg" / "inner");
  store::add_item(upload("aaaaaaaaaaa2", "stuck.jpg", T0, "stuck.jpg"));
  Json stuck = upload("aaaaaaaaaaa2", "stuck.jpg", T0, "stuck.jpg");
  window::inbox_del(host, stuck);
  EXPECT_EQ(flashes.back().text, "删除 「stuck.jpg」 失败，详情见 data\\app.log");
  EXPECT_EQ(flashes.back().color, toolkit::WARN);

  // A shared list that cannot be read: removal fails, and says so.
  write_state(Json{{"files", "not a list"}});
  window::out_close(host, Json{{"kind", "text"}, {"item", {{"id", "1"}, {"text", "t"}}}});
  EXPECT_EQ(flashes.back().text, "移除失败，详情见 data\\app.log");
  // Failures are counted by entry, so one entry that cannot be removed gives 0 deleted and 1
  // failed, not a general error.
  window::inbox_del_all(host, Json::array({upload("aaaaaaaaaaa3", "z.jpg", T0)}));
  EXPECT_EQ(flashes.back().text, "已删除 0 条，1 条删除失败，详情见 data\\app.log");
}

TEST_F(Sending, DeleteAllLeavesUploadsUnderWay) {
  // With only an upload in the list there is nothing to delete, so a notice appears and no
  // question is asked.
  window::inbox_del_all(host, Json::array({Json{{"id", "u"}, {"receiving", true}}}));
  EXPECT_EQ(flashes.back().text, "列表里没有可删除的内容");
  EXPECT_TRUE(questions.empty());
  store::add_text("one", "手机", "d1", "Pixel");
  store::add_text("two", "手机", "d1", "Pixel");
  Json in = Json::array({Json{{"id", "u"}, {"receiving", true}}});
  // The two stored texts join the upload, making three entries; the question, notice and log must
  // all say 2.
  for (auto& it : store::list_items()) in.push_back(it);
  window::inbox_del_all(host, in);
  ASSERT_FALSE(questions.empty());
  EXPECT_EQ(questions.back().substr(0, questions.back().find('\n')), "全部删除|删除「来自手机」里的全部 2 条？");
  EXPECT_EQ(flashes.back().text, "已清空「来自手机」2 条");
  EXPECT_EQ(logs.back(), "inbox: 全部删除 2 条");
  EXPECT_TRUE(store::list_items().empty());
}

// A "stored" path is joined to RECV and must stay below it. "a/../../x" goes down one level and up
// two, so it is refused, as is an absolute path. "src" is the PC's own file and is returned
// unchanged. A text has no path, even with "src" set.
TEST_F(Sending, ItemPathsStayInsideTheirFolders) {
  struct Case {
    Json item;
    std::optional<std::string> path;
  } cases[] = {
      {{{"kind", "file"}, {"stored", "a/b.txt"}}, (store::folders().RECV / "a/b.txt").string()},
      {{{"kind", "file"}, {"stored", "../escape.txt"}}, std::nullopt},
      {{{"kind", "file"}, {"stored", "/etc/passwd"}}, std::nullopt},
      {{{"kind", "file"}, {"stored", "a/../../x"}}, std::nullopt},
      {{{"kind", "file"}, {"src", "/home/u/中文 空格.txt"}}, "/home/u/中文 空格.txt"},
      {{{"kind", "text"}, {"src", "/x"}}, std::nullopt},
      {{{"kind", "file"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(window::item_path(c.item), c.path) << c.item.dump();
  // A record whose stored path climbs out is removed without touching the file it names.
  write_file(tmp / "outside.txt", "keep");
  store::add_item(Json{{"id", "aaaaaaaaaaa9"}, {"kind", "file"}, {"stored", "../../outside.txt"}, {"name", "o"},
                       {"sender", "手机"}, {"ts", T0}});
  // The reply is still Yes, so the deletion really runs and the outside file is not spared merely
  // by a refused question.
  window::inbox_del(host, Json{{"id", "aaaaaaaaaaa9"}, {"kind", "file"}, {"stored", "../../outside.txt"}, {"name", "o"}});
  EXPECT_EQ(meridoka::testing::read_file(tmp / "outside.txt"), "keep");
}

// The last argument tells the row shapes apart: send rows keep their record under "item", while
// received rows are the record itself. An index of -1 or one equal to the list's size is not
// clickable, nor is an upload under way.
TEST_F(Sending, RowClicks) {
  Json out = Json::array({Json{{"kind", "file"}, {"item", {{"receiving", true}}}}, Json{{"kind", "text"}, {"item", {{"id", "t"}}}}});
  Json in = Json::array({Json{{"receiving", true}}, Json{{"id", "done"}}});
  struct Case {
    long long idx;
    bool out, in;
  } cases[] = {{-1, false, false}, {0, false, false}, {1, true, true}, {2, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(window::clickable(out, c.idx, true), c.out) << c.idx;
    EXPECT_EQ(window::clickable(in, c.idx, false), c.in) << c.idx;
  }
}

TEST_F(Sending, NameCutsInQuestionsAndNotices) {
  // Answering No also means that the ids in the rows need not exist in the store.
  answer = false;  // only the questions are looked at
  const std::string n30(30, 'a'), n31(31, 'b'), n33(33, 'c');
  // The limits include the ellipsis: 30 for a sent name, 40 for a text, 32 for a received name. A
  // name of 30 stays whole, while one of 31 becomes 29 plus "…". The text of 45 turns its line
  // feeds into spaces, then keeps 6 + 33 characters plus "…".
  struct Case {
    const char* what;
    Json row;
    bool inbox;
    // A part to look for within the question, so the wording around it is not fixed here.
    std::string in_question;
  } cases[] = {
      {"send file of 30", {{"kind", "file"}, {"item", {{"id", "1"}, {"name", n30}}}}, false, "「" + n30 + "」"},
      {"send file of 31", {{"kind", "file"}, {"item", {{"id", "1"}, {"name", n31}}}}, false,
       "「" + std::string(29, 'b') + "…」"},
      {"text of 45 with line feeds", {{"kind", "text"}, {"item", {{"id", "1"}, {"text", "ab\ncd\n" + std::string(39, 'x')}}}},
       false, "ab cd " + std::string(33, 'x') + "…"},
      {"received file of 33", {{"id", "1"}, {"kind", "file"}, {"name", n33}}, true, "「" + std::string(31, 'c') + "…」"},
      {"received text", {{"id", "1"}, {"kind", "text"}, {"name", "文字消息"}, {"text", "hello"}}, true, "这条文字"},
  };
  for (const auto& c : cases) {
    questions.clear();
    if (c.inbox) {
      window::inbox_del(host, c.row);
    } else {
      window::out_close(host, c.row);
    }
    ASSERT_EQ(questions.size(), 1u) << c.what;
    EXPECT_NE(questions[0].find(c.in_question), std::string::npos) << c.what << ": " << questions[0];
  }
  // The notices are not cleared between cases, so this one check covers all the rows.
  EXPECT_TRUE(flashes.empty()) << "No shows nothing";
}
