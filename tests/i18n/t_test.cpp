// The lookup: the fallback chain, the product name's Chinese display and the plural suffix.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "i18n/t.h"
#include "tests/support/test_env.h"

namespace meridoka::i18n {
namespace {
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The layer loaded over a data root of its own, with the current language chosen by lang.json.
struct Lookup : ::testing::Test {
  TempDir root;
  ScopedEnv env;

  void SetUp() override {
    env.set("TALVERNIX_HOME", root.path().string())
        .set("LC_ALL", std::nullopt)
        .set("LC_MESSAGES", std::nullopt)
        .set("LANG", "C");
  }
  // The file carries the user mark, so it outranks the other sources. The code is pasted into the
  // JSON unescaped and must hold no quotes or backslashes. The last check stops a refused code
  // from passing unseen as the locale's English.
  void start_in(const std::string& code, bool generated = true) {
    write_file(root.path() / "data" / "lang.json", R"({"lang": ")" + code + R"(", "src": "user"})");
    ASSERT_TRUE(load(generated).first);
    ASSERT_EQ(get_lang(), code);
  }
};

TEST_F(Lookup, TheEmptyTextStaysEmptyInEveryLanguage) {
  start_in("en");
  for (const Lang& lang : LANGS) EXPECT_EQ(t("", lang.code), "") << lang.code;
  // A code without a table gives the same result: the empty text never turns into a fallback text.
  EXPECT_EQ(t("", "pt"), "");
}

TEST_F(Lookup, EnglishFallsBackToTheSourceText) {
  start_in("en");
  EXPECT_EQ(t("关闭"), "Close");
  EXPECT_EQ(t("关于 MERIDOKA"), "About MERIDOKA");
  // No table holds this text, so the chain ends with the source text itself.
  EXPECT_EQ(t("没有这一行"), "没有这一行");
  // The lookup is exact: no trimming, no width folding.
  EXPECT_EQ(t("关闭 "), "关闭 ");
  // The plain plus sign has no row and comes back unchanged; the full-width one below has a row
  // and is translated.
  EXPECT_EQ(t("+ 文件"), "+ 文件");
  EXPECT_EQ(t("＋ 文件"), "+ File");
  EXPECT_EQ(t("备用码  "), "Backup code:  ");
  EXPECT_EQ(t("（%d 台已连接）"), " (%d connected)");
  // The lookup leaves placeholders in place; filling them is the caller's work.
  EXPECT_EQ(t("已连接 {n} 台手机"), "{n} phone(s) connected");
}

TEST_F(Lookup, CodesOutsideTheNineShowEnglish) {
  // The current language is German here, so "Close" shows that an unknown code falls back to
  // English and not to the current language.
  start_in("de");
  EXPECT_EQ(t("关闭", "pt"), "Close");
  EXPECT_EQ(t("没有这一行", "pt"), "没有这一行");
  EXPECT_EQ(t("关闭", "en"), "Close");
}

TEST_F(Lookup, SimplifiedChineseShowsTheSourceWithTheChineseName) {
  start_in("zh");
  EXPECT_EQ(t("关闭"), "关闭");
  EXPECT_EQ(t("关于 MERIDOKA"), "关于 络匣");
  EXPECT_EQ(t("MERIDOKA 已经在运行了，不必重复启动。\n"), "络匣 已经在运行了，不必重复启动。\n");
  // Texts that name the process, the data folder or the log keep the Latin name.
  for (const char* s : {"请到任务管理器里结束「MERIDOKA」进程，再重新打开。\n",
                        "详情见：%LOCALAPPDATA%\\MERIDOKA\\data\\app.log\n"})
    EXPECT_EQ(t(s), s);
  // The Chinese name belongs to the language asked for, not to the current one, so an English
  // lookup keeps the Latin name.
  EXPECT_EQ(t("关于 MERIDOKA", "en"), "About MERIDOKA");
}

TEST_F(Lookup, TraditionalChineseShowsItsOwnNameExceptWhereTheProcessIsNamed) {
  start_in("zh-TW");
  EXPECT_EQ(t("关于 MERIDOKA"), "關於 絡匣");
  EXPECT_EQ(t("关闭"), "關閉");
  // The row names the task manager and the process, so the Latin name stays.
  std::string end_process = t("请到任务管理器里结束「MERIDOKA」进程，再重新打开。\n");
  EXPECT_NE(end_process.find("MERIDOKA"), std::string::npos);
  EXPECT_NE(end_process.find("工作管理員"), std::string::npos);
  EXPECT_NE(end_process.find("處理程序"), std::string::npos);
  // A text without a row falls through to the source, which is in simplified characters even here.
  EXPECT_EQ(t("没有这一行"), "没有这一行");
}

TEST_F(Lookup, AGivenLanguageOverridesTheCurrentOneForOneCall) {
  start_in("de");
  EXPECT_EQ(t("关闭"), "Schließen");
  EXPECT_EQ(t("关闭", "fr"), "Fermer");
  EXPECT_EQ(t("关闭", "ko"), "닫기");
  EXPECT_EQ(t("关闭", "zh"), "关闭");
  EXPECT_EQ(get_lang(), "de");
}

TEST_F(Lookup, WithoutTheGeneratedTablesOnlyTheSupplementaryRowsRemain) {
  // With false the generated tables are left out. 关闭 then has no Japanese row and shows English,
  // while the supplementary rows still answer in Japanese.
  start_in("ja", false);
  EXPECT_EQ(t("＋ 文件"), "＋ ファイル");
  EXPECT_EQ(t("关闭"), "Close");
  EXPECT_EQ(t("选择要发送到手机的文件夹"), "スマホへ送るフォルダーを選択");
  // The 66 supplementary rows are all that these six languages hold now. With their 193 generated
  // rows they would reach 259, the size of the English and Korean tables, which do not depend on
  // the flag.
  for (const char* code : {"zh-TW", "ja", "es", "fr", "de", "ru"}) EXPECT_EQ(_table_size(code), 66u) << code;
  EXPECT_EQ(_table_size("en"), 259u);
  EXPECT_EQ(_table_size("ko"), 259u);
}

TEST_F(Lookup, TheCallerFillsThePluralSuffix) {
  start_in("en");
  // The source text holds only {n}; {p} comes from the English row. Both must be present, since
  // replace() throws when find() returns npos. For n = 1 the suffix is empty and "file{p}" becomes
  // "file".
  auto added = [](long long n) {
    std::string s = t("已把 {n} 个文件放进发送列表");
    s.replace(s.find("{n}"), 3, std::to_string(n));
    s.replace(s.find("{p}"), 3, plural(n));
    return s;
  };
  EXPECT_EQ(added(1), "Added 1 file to the send list");
  EXPECT_EQ(added(3), "Added 3 files to the send list");
}

TEST(ZhBrand, ReplacesEveryOccurrenceUnlessAMarkerStandsAnywhere) {
  EXPECT_EQ(_zh_brand("MERIDOKA 和 MERIDOKA"), "络匣 和 络匣");
  EXPECT_EQ(_zh_brand("MERIDOKA 和 MERIDOKA", "絡匣"), "絡匣 和 絡匣");
  EXPECT_EQ(_zh_brand(""), "");
  EXPECT_EQ(_zh_brand("没有名字"), "没有名字");
  EXPECT_EQ(_zh_brand("meridoka"), "meridoka");
  const char* markers[] = {"%LOCALAPPDATA%", "app.log", "任务管理器", "任務管理器", "进程",
                           "進程",           ".exe",    "\\MERIDOKA\\", "工作管理員", "處理程序"};
  for (const char* m : markers) {
    // The marker stands between two names, so the check shows that it protects the name before it
    // as well as the one after it.
    std::string s = std::string("MERIDOKA ") + m + " MERIDOKA";
    EXPECT_EQ(_zh_brand(s, "絡匣"), s) << m;
  }
  // Markers are case-sensitive substrings.
  EXPECT_EQ(_zh_brand("MERIDOKA APP.LOG"), "络匣 APP.LOG");
}

TEST(Plural, OneHasNoSuffixEveryOtherCountHasS) {
  EXPECT_EQ(plural(1), "");
  // Only exactly 1 goes without the suffix; zero and -1 take it too.
  for (long long n : {0LL, 2LL, -1LL, 1000LL}) EXPECT_EQ(plural(n), "s") << n;
}

}  // namespace
}  // namespace meridoka::i18n
