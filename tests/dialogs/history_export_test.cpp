// The history export: cells, quoting, the time text, and a file that is replaced only whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/dialogs/history_export.h"
#include "tests/support/test_env.h"

namespace meridoka::dialogs {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Checks the history export from single time values through the whole CSV text to the file on
// disk. The fixture sets the time zone to UTC, because the expected texts are wall-clock times and
// would otherwise depend on the machine; the test that only writes files goes without it.
class UtcTest : public ::testing::Test {
 protected:
  ScopedEnv env;
  void SetUp() override {
    env.set("TZ", "UTC");
    // The C library keeps its own copy of the zone, and tzset makes it read TZ again.
    tzset();
  }
  void TearDown() override { tzset(); }
};

TEST_F(UtcTest, TimeTextOfEveryKindOfValue) {
  struct Case {
    Json value;
    const char* want;
  } cases[] = {
      {1700000000.5, "2023-11-14 22:13:20"},
      {"1700000000", "2023-11-14 22:13:20"},
      {" 1700000000.9 ", "2023-11-14 22:13:20"},
      {"abc", ""},
      {1e20, ""},
      {nullptr, ""},
      {Json::array(), ""},
      {0, "1970-01-01 00:00:00"},
  };
  // Numbers held in strings count too, with spaces around them ignored, and fractions of a second
  // are dropped. Zero is a real time, whereas 1e20 is out of range and gives an empty text.
  for (const auto& c : cases) EXPECT_EQ(fmt_ts(&c.value), c.want) << c.value.dump();
  EXPECT_EQ(fmt_ts(nullptr), "");
}

TEST_F(UtcTest, CsvCellsAreQuotedAndDefused) {
  Json recs = Json::array({
      {{"hid", "1"}, {"name", "a,b.txt"}, {"size", 1536}, {"dev", "  Pixel  "}, {"ts", 1700000000}},
      {{"hid", "2"}, {"name", "say \"hi\".txt"}, {"size", 0}, {"dev", "   "}},
      {{"hid", "3"}, {"name", "line\r\nbreak"}, {"dev", "=cmd"}, {"ts", "abc"}},
      {{"hid", "4"}, {"name", "-"}, {"size", 12.7}, {"dev", "-"}},
      {{"hid", "5"}, {"name", "=1+1"}, {"size", "7"}, {"dev", "@x"}},
      {{"hid", "6"}, {"name", ""}},
  });
  const std::string text = history_csv_text(recs, "来源手机");
  // The text opens with a UTF-8 byte order mark. 1536 / 1024 gives 1.5 KB, and 12.7 is cut to 12.
  // A comma, quote or line break puts the cell in quotes, with inner quotes doubled. A leading =
  // or @ gets an apostrophe so that a spreadsheet shows text instead of running a formula, but a
  // lone dash stays bare.
  const std::string want =
      "\xEF\xBB\xBF"
      "文件名,大小,字节,来源手机,传送时间\r\n"
      "\"a,b.txt\",1.5 KB,1536,Pixel,2023-11-14 22:13:20\r\n"
      "\"say \"\"hi\"\".txt\",0 B,0,-,\r\n"
      "\"line\r\nbreak\",0 B,0,'=cmd,\r\n"
      "-,12 B,12,-,\r\n"
      "'=1+1,7 B,7,'@x,\r\n"
      ",0 B,0,-,\r\n";
  EXPECT_EQ(text, want);
}

TEST(HistoryExport, FileIsReplacedOnlyWhole) {
  TempDir tmp;
  const fs::path target = tmp / "out.csv";
  write_file(target, "old");
  auto [ok, err] = write_export(target, "new text");
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(read_file(target), "new text");
  // Nothing is left beside it.
  int n = 0;
  // The comparison adds 1 for each entry that is not the target, so a leftover temporary file
  // would show.
  for (const auto& e : fs::directory_iterator(tmp.path())) n += e.path() != target;
  EXPECT_EQ(n, 0);

  // A folder in the way: refused, and the folder stays.
  const fs::path dir_target = tmp / "folder.csv";
  fs::create_directory(dir_target);
  // With a file inside, the check can tell an untouched folder from one emptied or replaced.
  write_file(dir_target / "keep", "k");
  auto [ok2, err2] = write_export(dir_target, "x");
  EXPECT_FALSE(ok2);
  EXPECT_FALSE(err2.empty());
  EXPECT_EQ(read_file(dir_target / "keep"), "k");
  // A missing folder: refused.
  EXPECT_FALSE(write_export(tmp / "missing" / "x.csv", "x").first);
}

TEST_F(UtcTest, ProposedFileName) {
  // Seconds are left out: 22:13:20 becomes 2213, so two exports of a list within one minute are
  // offered the same name.
  EXPECT_EQ(export_file_name("已发送的文件", 1700000000), "MERIDOKA-已发送的文件-20231114-2213.csv");
}

}  // namespace
}  // namespace meridoka::dialogs
