// The history's CSV mirrors: exact bytes, read back with Python's csv module, and when each
// mirror is written.
#include "backend/store/csv_mirror.h"

#include <gtest/gtest.h>

#include <ctime>

#include "backend/store/folders.h"
#include "backend/store/history.h"
#include "backend/store/prefs.h"
#include "i18n/t.h"
#include "tests/support/run_tool.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using store::_hist_csv_path;
using store::hist_add;
using store::hist_delete;
using testing::read_file;
using testing::run_tool;
using testing::write_file;

// Times in the mirror are local times, so the zone is fixed to UTC, and tzset makes the C library
// take it up. The tests begin with both switches off, so a mirror appears only after a test turns
// its switch on.
class CsvMirror : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    env.set("TZ", "UTC");
    ::tzset();
    record(false, false);
  }
  void TearDown() override {
    StoreTest::TearDown();
    env.set("TZ", std::nullopt);
  }
  // The preferences are kept in memory, so writing the file alone would change nothing; the reload
  // makes the new switches count.
  static void record(bool sent, bool recv) {
    write_file(store::folders().DATA / "prefs.json", Json{{"record_sent", sent}, {"record_recv", recv}}.dump());
    store::prefs_reload();
  }
  // Puts the document straight into the history file, past hist_add, so that rows can have shapes
  // that hist_add would not produce and no mirror is written yet.
  static void write_history(const Json& doc) { write_file(store::hist_file(), doc.dump()); }
  // The mirror as Python's csv module reads it, as JSON.
  static Json python_rows(const fs::path& csv) {
    // "utf-8-sig" takes the byte-order mark off the first header cell, and newline='' leaves line
    // breaks inside quoted fields as they are. json.dumps writes plain ASCII, so the output does
    // not depend on the terminal's encoding.
    auto r = run_tool({"python3", "-c",
                       "import csv, json, sys\n"
                       "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                       "    print(json.dumps(list(csv.reader(f))))\n",
                       csv.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    return Json::parse(r.out);
  }
  // The header in the interface language in effect (the source texts until one is chosen).
  static std::string header(const char* dev_header) {
    return i18n::t("文件名") + "," + i18n::t("大小") + "," + i18n::t("字节") + "," + i18n::t(dev_header) + "," +
           i18n::t("传送时间") + "\r\n";
  }
};

// A cell that begins with =, +, -, @, a tab or a carriage return gets an apostrophe in front, so
// that a spreadsheet shows it as text. A lone "-" is exempt, being also the mark for an unknown
// phone, and signs further inside, as in "a-b@c=d.txt", do no harm.
TEST_F(CsvMirror, ExactBytesAndPythonReadsTheSameFields) {
  const std::string bom = "\xEF\xBB\xBF";
  write_history(Json{{"sent", Json::array()},
                     {"recv", Json::array({
                                  Json{{"hid", "a"}, {"name", "报告, 最终版 \"v2\".pdf"}, {"size", 1536},
                                       {"dev", "  Pixel 8  "}, {"ts", 1700000000.75}},
                                  Json{{"hid", "b"}, {"name", "=HYPERLINK(\"http://x\")"}, {"size", 0},
                                       {"dev", "=cmd|' /C calc'!A0"}, {"ts", 1699999999}},
                                  Json{{"hid", "c"}, {"name", "+1 555"}, {"dev", "   "}, {"ts", 1699999998}},
                                  Json{{"hid", "d"}, {"name", "-2.txt"}, {"size", 1048576}, {"dev", "@home"}},
                                  Json{{"hid", "e"}, {"name", "\tlead tab"}, {"size", 5}, {"dev", "-"},
                                       {"ts", 1699999997}},
                                  Json{{"hid", "f"}, {"name", "\rtwo\r\nlines"}, {"size", 7}, {"dev", "\rx\r"},
                                       {"ts", 1699999996}},
                                  Json{{"hid", "g"}, {"name", "a-b@c=d.txt"}, {"size", 2}, {"ts", 0}},
                              })}});
  record(false, true);
  ASSERT_EQ(hist_delete("recv", {"nothing-matches"}), 0);
  // This save writes the mirror for the rows put in by hand. Its time in 2020 places it after the
  // 2023 rows and before the two without a usable time, which come last in their stored order.
  ASSERT_TRUE(hist_add("recv", "trigger.txt", 10, "P", "", 1600000000.0));
  const fs::path csv = _hist_csv_path("recv");
  EXPECT_EQ(csv.filename(), "传送记录-已收到.csv");
  // A missing size becomes "0 B" and 0, a blank phone "-", and a missing or zero time an empty
  // cell. 1700000000.75 loses its fraction and gives 22:13:20. Quotes are doubled, and only fields
  // with a comma, a quote or a line break are enclosed. Lines end in CR LF.
  EXPECT_EQ(read_file(csv), bom + header("来源手机") +
                                "\"报告, 最终版 \"\"v2\"\".pdf\",1.5 KB,1536,Pixel 8,2023-11-14 22:13:20\r\n"
                                "\"'=HYPERLINK(\"\"http://x\"\")\",0 B,0,'=cmd|' /C calc'!A0,2023-11-14 22:13:19\r\n"
                                "'+1 555,0 B,0,-,2023-11-14 22:13:18\r\n"
                                "'\tlead tab,5 B,5,-,2023-11-14 22:13:17\r\n"
                                "\"'\rtwo\r\nlines\",7 B,7,x,2023-11-14 22:13:16\r\n"
                                "trigger.txt,10 B,10,P,2020-09-13 12:26:40\r\n"
                                "'-2.txt,1.0 MB,1048576,'@home,\r\n"
                                "a-b@c=d.txt,2 B,2,-,\r\n");
  Json rows = python_rows(csv);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], Json({i18n::t("文件名"), i18n::t("大小"), i18n::t("字节"), i18n::t("来源手机"), i18n::t("传送时间")}));
  rows.erase(rows.begin());
  // Read back, the apostrophes are still part of the values. Trimming applies to the phone, where
  // "\rx\r" becomes "x", but not to the name with the leading tab.
  EXPECT_EQ(rows, Json::parse(R"J([
    ["报告, 最终版 \"v2\".pdf", "1.5 KB", "1536", "Pixel 8", "2023-11-14 22:13:20"],
    ["'=HYPERLINK(\"http://x\")", "0 B", "0", "'=cmd|' /C calc'!A0", "2023-11-14 22:13:19"],
    ["'+1 555", "0 B", "0", "-", "2023-11-14 22:13:18"],
    ["'\tlead tab", "5 B", "5", "-", "2023-11-14 22:13:17"],
    ["'\rtwo\r\nlines", "7 B", "7", "x", "2023-11-14 22:13:16"],
    ["trigger.txt", "10 B", "10", "P", "2020-09-13 12:26:40"],
    ["'-2.txt", "1.0 MB", "1048576", "'@home", ""],
    ["a-b@c=d.txt", "2 B", "2", "-", ""]])J"));
  EXPECT_FALSE(fs::exists(_hist_csv_path("sent")));
}

TEST_F(CsvMirror, WhichMirrorsAreWritten) {
  // Both switches off, no mirrors: seeding and saving write none.
  EXPECT_EQ(store::hist_list("sent"), Json::array());
  // Listing seeds the history file even with both switches off; only the mirrors depend on the
  // switches.
  EXPECT_TRUE(fs::exists(store::hist_file()));
  EXPECT_FALSE(fs::exists(_hist_csv_path("sent")));
  EXPECT_FALSE(fs::exists(_hist_csv_path("recv")));

  // Sent on with an empty sent list: a save for the other list creates nothing.
  record(true, true);
  // A save looks at both mirrors, not only at that of the list it changed, so the empty sent list
  // is the reason why no sent mirror appears here.
  auto recv_row = hist_add("recv", "in.txt", 1, "", "", T0);
  EXPECT_FALSE(fs::exists(_hist_csv_path("sent")));
  EXPECT_TRUE(fs::exists(_hist_csv_path("recv")));
  auto sent_row = hist_add("sent", "out.txt", 1, "", "", T0);
  EXPECT_EQ(read_file(_hist_csv_path("sent")),
            "\xEF\xBB\xBF" + header("接收手机") + "out.txt,1 B,1,-,2023-11-14 22:13:20\r\n");

  // Switched off, an existing mirror keeps following its list, down to the header alone.
  record(false, false);
  // The last row goes while the switch is off. The mirror already exists, so it is rewritten and
  // keeps only its header; left alone, it would go on showing a deleted row.
  ASSERT_EQ(hist_delete("sent", {(*sent_row)["hid"].get<std::string>()}), 1);
  EXPECT_EQ(read_file(_hist_csv_path("sent")), "\xEF\xBB\xBF" + header("接收手机"));

  // A deleted mirror stays away while its switch is off.
  fs::remove(_hist_csv_path("recv"));
  record(true, false);
  // An add to the other list causes a save, the moment at which the missing mirror would come back
  // if it were still wanted.
  hist_add("sent", "again.txt", 1, "", "", T0);
  EXPECT_FALSE(fs::exists(_hist_csv_path("recv")));
  (void)recv_row;
}

TEST_F(CsvMirror, OneMirrorThatCannotBeReplacedSpoilsNothingElse) {
  record(true, true);
  hist_add("sent", "s1.txt", 1, "", "", T0);
  hist_add("recv", "r1.txt", 1, "", "", T0);
  const std::string sent_before = read_file(_hist_csv_path("sent"));
  // Something in the way of the sent mirror's temporary file.
  fs::create_directories(store::folders().DATA / "传送记录-已发送.tmp" / "x");

  hist_add("sent", "s2.txt", 1, "", "", T0 + 1);
  hist_add("recv", "r2.txt", 1, "", "", T0 + 1);
  // The old mirror is kept rather than a partial one, the history itself has both rows, and the
  // received mirror is updated as usual.
  EXPECT_EQ(read_file(_hist_csv_path("sent")), sent_before);
  EXPECT_EQ(store::hist_list("sent").size(), 2u);
  EXPECT_NE(read_file(_hist_csv_path("recv")).find("r2.txt"), std::string::npos);

  // A row value that cannot be written abandons only its own mirror.
  fs::remove_all(store::folders().DATA / "传送记录-已发送.tmp");
  // "lots" cannot be turned into a number of bytes. The obstacle is gone by now, so this value
  // alone can keep the sent mirror from being written.
  write_history(Json{{"sent", Json::array({Json{{"hid", "x"}, {"name", "bad"}, {"size", "lots"}}})},
                     {"recv", Json::array()}});
  // The file was written by hand, so the mirrors are brought in line by a direct call.
  store::_hist_csv_sync(Json::parse(read_file(store::hist_file())));
  EXPECT_EQ(read_file(_hist_csv_path("sent")), sent_before);
  // The received mirror lost its rows and shows only the header, which proves that the failure on
  // the sent side did not end the whole run.
  EXPECT_EQ(read_file(_hist_csv_path("recv")), "\xEF\xBB\xBF" + header("来源手机"));
}

}  // namespace
}  // namespace meridoka
