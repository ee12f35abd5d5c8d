// Every row of every language keeps its source text's placeholders, line breaks, leading blanks
// and product name, and the languages hold the same source texts as English.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/t.h"
#include "i18n/tables.h"
#include "tests/support/test_env.h"

namespace meridoka::i18n {
namespace {
using tables::Row;

// The languages whose tables are written.
const std::vector<std::string_view> CODES = {"en", "ko", "zh-TW", "ja", "es", "fr", "de", "ru"};

// English and Korean have base tables of their own; the other codes read generated_table(). The
// row counts and the row order expected below depend on this split.
bool generated(std::string_view code) { return code != "en" && code != "ko"; }

// Named placeholders ({n}, {name}, ...) and positional ones (%s, %d), sorted; {p} is left out,
// as it never stands in a source text and each language carries it only where it needs it.
std::vector<std::string> placeholders(std::string_view s) {
  // Repeats are kept and the order is dropped: "{n} / %s / {n}" gives %s, {n}, {n}. A translation
  // may therefore move a placeholder but not lose or double one.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size() && (s[i + 1] == 's' || s[i + 1] == 'd')) {
      out.emplace_back(s.substr(i, 2));
      ++i;
    } else if (s[i] == '{') {
      std::size_t end = s.find('}', i);
      if (end == std::string_view::npos) continue;
      std::string_view name = s.substr(i + 1, end - i - 1);
      // Only lowercase ASCII names count. For other braces the scan goes on just after the opening
      // one, so in "{A{n}}" the inner {n} is still found.
      if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        if (name != "p") out.emplace_back(s.substr(i, end - i + 1));
        i = end;
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t count_of(std::string_view s, std::string_view part) {
  std::size_t n = 0;
  // Matches do not overlap, as the search resumes after the whole part. The part must not be
  // empty, or find() would return the same position for ever.
  for (std::size_t pos = s.find(part); pos != std::string_view::npos; pos = s.find(part, pos + part.size())) ++n;
  return n;
}

// A text made only of c returns its full length, here and in trailing() alike.
std::size_t leading(std::string_view s, char c) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

std::size_t trailing(std::string_view s, char c) {
  std::size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == c) ++n;
  return n;
}

bool ends_with(std::string_view s, std::string_view end) {
  // The length is tested first, because the unsigned subtraction would wrap around for a shorter
  // text and substr() would throw.
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool has_brand_marker(std::string_view s) {
  // These are the markers that the test of _zh_brand lists as keeping the Latin name. A marker
  // added there belongs here too, or check_row judges the rows by an older rule.
  for (std::string_view m : {"%LOCALAPPDATA%", "app.log", "任务管理器", "任務管理器", "进程", "進程", ".exe",
                             "\\MERIDOKA\\", "工作管理員", "處理程序"})
    if (s.find(m) != std::string_view::npos) return true;
  return false;
}

// The parts are joined as they are, without removing duplicates, so that the tests can detect a
// source text held twice.
std::vector<Row> all_rows(std::string_view code) {
  std::vector<Row> rows;
  auto add = [&](std::span<const Row> part) { rows.insert(rows.end(), part.begin(), part.end()); };
  add(code == "en"   ? tables::en_rows().base
      : code == "ko" ? tables::ko_rows().base
                     : tables::generated_table(code));
  add(tables::more_rows(code));
  add(tables::addx_rows(code));
  return rows;
}

void check_row(std::string_view code, const Row& row) {
  SCOPED_TRACE(std::string(code) + ": " + std::string(row.src));
  const std::string_view src = row.src, text = row.text;
  // A failure here ends only this row's check; the loop in the test goes on with the next row.
  ASSERT_FALSE(src.empty());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(placeholders(text), placeholders(src)) << text;
  EXPECT_EQ(count_of(text, "\n"), count_of(src, "\n")) << text;
  EXPECT_EQ(leading(text, '\n'), leading(src, '\n')) << text;
  EXPECT_EQ(trailing(text, '\n'), trailing(src, '\n')) << text;
  // The blanks are compared only if the source starts with some. A translation may add its own:
  // "（%d 台已连接）" becomes " (%d connected)" in English.
  if (leading(src, ' ') > 0) {
    EXPECT_EQ(leading(text, ' '), leading(src, ' ')) << text;
  }
  EXPECT_EQ(count_of(text, "MERIDOKA"), count_of(src, "MERIDOKA")) << text;
  // placeholders() skips {p}, so this is the check that catches it in a language whose rows must
  // not use a plural suffix.
  if (code != "en" && code != "es" && code != "fr") {
    EXPECT_EQ(count_of(text, "{p}"), 0u) << text;
  }
  // A full-width colon includes its own spacing. Languages that write the narrow colon need a
  // blank after it, since the program may append a value directly.
  if (ends_with(src, "：") && code != "ja" && code != "zh-TW") {
    EXPECT_TRUE(ends_with(text, ": ")) << text;
  }
  // The Latin name stays only while a marker stands in the translated text itself. When 任务管理器
  // becomes 工作管理員, the new wording has to be a marker too, or the name would be replaced.
  if (code == "zh-TW" && has_brand_marker(src) && src.find("MERIDOKA") != std::string_view::npos) {
    EXPECT_TRUE(has_brand_marker(text)) << text;
  }
}

TEST(Tables, EveryRowKeepsItsSourceTextsPlaceholdersAndLineBreaks) {
  for (std::string_view code : CODES)
    for (const Row& row : all_rows(code)) check_row(code, row);
}

TEST(Tables, EveryLanguageHoldsTheSameSourceTextsAsEnglishOnce) {
  std::vector<Row> en = all_rows("en");
  std::set<std::string_view> en_keys;
  for (const Row& row : en) en_keys.insert(row.src);
  // The 258 texts of the first table and those the program added since, each once.
  EXPECT_GE(en.size(), 258u);
  // Equal sizes mean that no English source text occurs twice, as the set would have merged the
  // repeats.
  EXPECT_EQ(en_keys.size(), en.size());
  for (std::string_view code : CODES) {
    SCOPED_TRACE(code);
    std::vector<Row> rows = all_rows(code);
    std::set<std::string_view> keys;
    for (const Row& row : rows) keys.insert(row.src);
    // The comparison of the sets below cannot see a repeated row, so the count is checked
    // separately.
    EXPECT_EQ(keys.size(), rows.size()) << "a source text held twice";
    EXPECT_EQ(keys, en_keys);
    bool gen = generated(code);
    std::size_t base = code == "en"   ? tables::en_rows().base.size()
                       : code == "ko" ? tables::ko_rows().base.size()
                                      : tables::generated_table(code).size();
    // The generated tables are three rows shorter, and the supplementary rows make up for exactly
    // those three: 193 + 3 = 196.
    EXPECT_EQ(base, gen ? 193u : 196u);
    // The generated languages hold the three folder rows among their supplementary rows.
    EXPECT_EQ(tables::more_rows(code).size(), tables::more_rows("en").size() + (gen ? 3u : 0u));
    EXPECT_EQ(tables::addx_rows(code).size(), tables::addx_rows("en").size());
  }
}

TEST(Tables, BaseAndGeneratedTablesFollowTheEnglishOrder) {
  std::vector<std::string_view> en_order;
  for (const Row& row : tables::en_rows().base) en_order.push_back(row.src);
  // English keeps these three texts in its base table, while the generated languages keep them
  // among their supplementary rows. They are taken out on both sides before the orders are
  // compared.
  const std::set<std::string_view> later = {"选择要发送到手机的文件夹", "正在添加文件夹 · {n} 个文件…",
                                            "这个文件夹里没有文件"};
  std::vector<std::string_view> gen_order;
  for (std::string_view s : en_order)
    if (!later.count(s)) gen_order.push_back(s);
  std::vector<std::string_view> more_order;
  for (const Row& row : tables::more_rows("en")) more_order.push_back(row.src);
  for (std::string_view code : CODES) {
    SCOPED_TRACE(code);
    std::vector<std::string_view> order, more;
    std::span<const Row> base = code == "en"   ? tables::en_rows().base
                                : code == "ko" ? tables::ko_rows().base
                                               : tables::generated_table(code);
    for (const Row& row : base) order.push_back(row.src);
    // The comparison is by position, so a row that is present but moved fails here although the
    // set comparison above would accept it.
    EXPECT_EQ(order, generated(code) ? gen_order : en_order);
    for (const Row& row : tables::more_rows(code)) more.push_back(row.src);
    // The generated languages hold the three folder rows among their supplementary rows.
    std::erase_if(more, [&](std::string_view s) { return later.count(s) > 0; });
    EXPECT_EQ(more, more_order);
  }
}

TEST(Tables, EachLanguageEndsWithTheEnglishRowsAfterTheLoad) {
  testing::TempDir root;
  testing::ScopedEnv env;
  env.set("TALVERNIX_HOME", root.path().string());
  ASSERT_TRUE(load().first);
  // After the load each language holds as many rows as English, wherever its rows came from.
  for (std::string_view code : CODES) EXPECT_EQ(_table_size(code), all_rows("en").size()) << code;
  // Simplified Chinese shows the source texts themselves and so has no table.
  EXPECT_EQ(_table_size("zh"), 0u);
}

}  // namespace
}  // namespace meridoka::i18n
