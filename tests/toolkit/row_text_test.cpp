// The list-row texts: cut names, display names, sizes, ages, bars and risk levels.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "base/clock.h"
#include "desktop/toolkit/row_text.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "tests/support/test_env.h"

namespace meridoka::toolkit {
namespace {
using testing::ScopedEnv;
using testing::TempDir;

// The fixture pins the language to English: it points the program's home at a temporary folder,
// clears or neutralises the locale variables and writes a language file there. Since root is
// declared before env, the folder is created first and deleted last.
struct RowText : ::testing::Test {
  TempDir root;
  ScopedEnv env;
  void SetUp() override {
    env.set("TALVERNIX_HOME", root.path().string()).set("LC_ALL", std::nullopt)
        .set("LC_MESSAGES", std::nullopt).set("LANG", "C");
    testing::write_file(root.path() / "data" / "lang.json", R"({"lang": "en", "src": "user"})");
    // A fatal failure here makes the framework skip the test body, so a broken language setup
    // shows up as itself and not as wrong texts.
    ASSERT_TRUE(i18n::load().first);
  }
  // The clock override is shared by the whole process, and AgesAroundTheirLimits installs a lambda
  // that refers to a local variable. Leaving it in place would let a later reading use a dead
  // variable.
  void TearDown() override { base::set_clock_for_test(nullptr); }
};

// The limit counts code points and includes the ellipsis: 19 letters with a limit of 18 become 17
// letters and the ellipsis, and an emoji counts as one. Text that just fits stays whole, a limit
// of 1 leaves the ellipsis alone, and zero or a negative number means no limit.
TEST(ShortText, CutsAtCharactersWithAnEllipsis) {
  struct Case {
    std::string name;
    long long n;
    std::string want;
  } cases[] = {
      {"abcdefghijklmnopqr", 18, "abcdefghijklmnopqr"},
      {"abcdefghijklmnopqrs", 18, "abcdefghijklmnopq…"},
      {"", 18, ""},
      {"文件名很长很长的名字", 5, "文件名很…"},
      {"a😀b😀c", 4, "a😀b…"},
      {"a😀b😀", 4, "a😀b😀"},
      {"ab  cd", 3, "ab…"},
      {"abc", 1, "…"},
      {"abc", 0, "abc"},
      {"abc", -3, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_text(c.name, c.n), c.want) << c.name << " " << c.n;
}

// A text item shows the translated label whatever its name says, while a file keeps even a name
// equal to that label. Blank, absent or non-string names fall back to the label. Padding before
// the last extension is removed so that the real ending stays visible, yet a single space inside
// "a b. exe" is kept.
TEST_F(RowText, ItemNames) {
  struct Case {
    Json item;
    std::string want;
  } cases[] = {
      {{{"kind", "text"}, {"name", "文字消息"}}, "Text message"},
      {{{"kind", "text"}}, "Text message"},
      {{{"kind", "text"}, {"name", "  "}}, "Text message"},
      {{{"kind", "file"}, {"name", "文字消息"}}, "文字消息"},
      {{{"kind", "file"}, {"name", "   "}}, "Text message"},
      {{{"kind", "file"}, {"name", "  a.txt "}}, "a.txt"},
      {{{"kind", "file"}, {"name", "[exec rm x] $HOME.txt"}}, "[exec rm x] $HOME.txt"},
      {{{"kind", "file"}, {"name", "Q3 report.pdf" + std::string(60, ' ') + ".exe"}}, "Q3 report.pdf.exe"},
      {{{"kind", "file"}, {"name", "Q3 report.pdf \u200B\u3000.exe"}}, "Q3 report.pdf.exe"},
      {{{"kind", "file"}, {"name", "a b. exe"}}, "a b. exe"},
      // A second copy's stored name: the padding before its number tag becomes one space.
      {{{"kind", "file"}, {"name", "Q3 report.pdf" + std::string(60, ' ') + "(2).exe"}}, "Q3 report.pdf (2).exe"},
      {{{"kind", "file"}, {"name", "Q3 report.pdf\u200B\u200B(2).exe"}}, "Q3 report.pdf(2).exe"},
      {{{"kind", "file"}, {"name", "Holiday (2).jpg"}}, "Holiday (2).jpg"},
      {{{"kind", "file"}, {"name", "report.pdf(2).exe"}}, "report.pdf(2).exe"},
      {{{"name", 5}}, "Text message"},
      {Json::object(), "Text message"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_name(c.item), c.want) << c.item.dump();
  // The label has to follow the language in force at the time of the call. The second check is
  // needed because the first would also pass if both sides were still English.
  ASSERT_TRUE(i18n::set_lang("de").first);
  EXPECT_EQ(item_name({{"kind", "text"}}), i18n::t("文字消息"));
  EXPECT_NE(item_name({{"kind", "text"}}), "Text message");
}

// The unit is picked before rounding, so one byte under a megabyte is 1023.999 KB and prints as
// "1024.0 KB". GB is the largest unit, negative counts stay in bytes, and a numeric string is not
// parsed but counts as zero. The 5.0 factor makes that product a double, as it would overflow int.
TEST(RowSize, SizesInTheirUnit) {
  struct Case {
    Json n;
    std::string want;
  } cases[] = {
      {nullptr, "0 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024, "1.0 MB"},
      {1024 * 1024 - 1, "1024.0 KB"},
      {5.0 * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
      {-5, "-5 B"},
      {"12", "0 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.n), c.want) << c.n.dump();
  EXPECT_EQ(human(std::optional<double>()), "0 B");
}

// Ages are cut down, not rounded: 3599 s is 59.98 minutes and reads 59, and 86399 s reads 23
// hours. A time in the future counts as just now, and from 86400 s on a local date replaces the
// age.
TEST_F(RowText, AgesAroundTheirLimits) {
  double now = 1'700'000'000.5;
  base::set_clock_for_test([&] { return now; });
  struct Case {
    double age;
    std::string want;
  } cases[] = {
      {0, "just now"},       {59.9, "just now"},  {-500, "just now"},
      {60, "1 min ago"},     {3599, "59 min ago"}, {3600, "1 h ago"},
      {86399, "23 h ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(ago(now - c.age), c.want) << c.age;
  // The expected text comes from the same local-time formatter, so the result doesn't depend on
  // the time zone of the machine.
  EXPECT_EQ(ago(now - 86400), base::local_time_text(now - 86400, "%m-%d %H:%M"));
  EXPECT_EQ(ago(std::numeric_limits<double>::quiet_NaN()), "just now");
}

// Filled cells are pct * width / 100, rounded with ties to even and held between 0 and the width.
// With 8 cells, 6% is 0.48 and fills none, while 7% is 0.56 and fills one; with 10 cells, 15% and
// 25% both fill two. The boolean uses width 100 because its 1% would round to nothing in 8 cells.
TEST(Bar, CellsForPercentages) {
  struct Case {
    Json pct;
    int width;
    int filled;
  } cases[] = {
      {-20, 8, 0}, {nullptr, 8, 0}, {150, 8, 8}, {49.9, 8, 4}, {6, 8, 0},  {7, 8, 1},
      {18, 8, 1},  {19, 8, 2},      {31, 8, 2},  {32, 8, 3},   {43, 8, 3}, {44, 8, 4},
      {56, 8, 4},  {57, 8, 5},      {68, 8, 5},  {69, 8, 6},   {81, 8, 6}, {82, 8, 7},
      {93, 8, 7},  {94, 8, 8},      {100, 8, 8}, {15, 10, 2},  {25, 10, 2}, {"42", 8, 3},
      {"4.5", 8, 0}, {"x", 8, 0},   {true, 100, 1}, {Json::array(), 8, 0},
  };
  for (const auto& c : cases) {
    // Each cell is a multi-byte UTF-8 string, so the expected bar is built by appending and not
    // with the string constructor that repeats a char.
    std::string want;
    for (int i = 0; i < c.filled; ++i) want += "█";
    for (int i = c.filled; i < c.width; ++i) want += "░";
    EXPECT_EQ(bar(c.pct, c.width), want) << c.pct.dump() << " width " << c.width;
  }
  // Without a width the bar has eight cells. NaN and infinity draw an empty bar, whereas a huge
  // finite number is clamped to a full one.
  EXPECT_EQ(bar(std::numeric_limits<double>::quiet_NaN()), "░░░░░░░░");
  EXPECT_EQ(bar(std::numeric_limits<double>::infinity()), "░░░░░░░░");
  EXPECT_EQ(bar(1e300), "████████");
}

// A stored level is passed through as it is. If the risk entry is absent, null or an empty object,
// or its level is an empty string, the answer is "ok"; an .exe ending alone doesn't raise it.
TEST(RiskLevel, TheStoredLevel) {
  struct Case {
    Json item;
    std::string want;
  } cases[] = {
      {{{"name", "a.exe"}}, "ok"},
      {{{"name", "a.exe"}, {"risk", {{"level", "danger"}}}}, "danger"},
      {{{"name", "a.exe"}, {"risk", {{"level", "warn"}}}}, "warn"},
      {{{"name", "a.exe"}, {"risk", {{"level", ""}}}}, "ok"},
      {{{"name", "a.exe"}, {"risk", Json::object()}}, "ok"},
      {{{"name", "a.exe"}, {"risk", nullptr}}, "ok"},
      // A file named like the program's own installer is judged by its check all the same.
      {{{"name", "C:\\dl\\MERIDOKASETUP.EXE"}, {"risk", {{"level", "danger"}}}}, "danger"},
      {{{"name", "x/meridoka.exe"}, {"risk", {{"level", "warn"}}}}, "warn"},
  };
  for (const auto& c : cases) EXPECT_EQ(risk_level(c.item), c.want) << c.item.dump();
}

}  // namespace
}  // namespace meridoka::toolkit
