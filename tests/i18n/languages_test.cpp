// The interface language: the choice at start-up from each source, the saved switch and its
// exact bytes, and language files that are damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "i18n/t.h"
#include "tests/support/test_env.h"

namespace meridoka::i18n {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// A data root of its own, a neutral locale, and the layer loaded over it.
struct LangFixture : ::testing::Test {
  TempDir root;
  ScopedEnv env;
  fs::path data = root.path() / "data";

  // Only the environment is set here. A test writes its files first and then calls reload(),
  // because the choice of language is made during load(). LC_ALL and LC_MESSAGES are removed so
  // that LANG alone decides the system language.
  void SetUp() override {
    env.set("TALVERNIX_HOME", root.path().string())
        .set("LC_ALL", std::nullopt)
        .set("LC_MESSAGES", std::nullopt)
        .set("LANG", "C.UTF-8");
  }
  // ASSERT_TRUE leaves only this helper when it fails; the calling test runs on with whatever
  // state the load left.
  void reload() { ASSERT_TRUE(load().first); }
};

struct StartCase {
  const char* what;
  // nullopt leaves the file unwritten, which is a different case from a file whose content is
  // unusable.
  std::optional<std::string> lang_json;
  std::optional<std::string> install_json;
  const char* locale;
  const char* code;
  const char* source;
};

// The rows fix the order user, install, legacy, system. For example, lang.json naming ja without
// the user mark loses to an installer file naming de, yet the same lang.json alone gives ja with
// the source "legacy". A file that names no valid code is passed over, and the next source is
// asked.
TEST_F(LangFixture, StartLanguageComesFromTheFirstSourceThatNamesOne) {
  const StartCase cases[] = {
      {"user mark outranks installer", R"({"lang": "ja", "src": "user"})", R"({"lang": "de"})", "C", "ja", "user"},
      {"unmarked file ranks below installer", R"({"lang": "ja"})", R"({"lang": "de"})", "C", "de", "install"},
      {"unmarked file alone", R"({"lang": "ja"})", std::nullopt, "C", "ja", "legacy"},
      {"blanks around the code", R"({"lang": " fr ", "src": "user"})", std::nullopt, "C", "fr", "user"},
      {"mark is case-sensitive, installer wins", R"({"lang": "fr", "src": "User"})", R"({"lang": "ko"})", "C", "ko", "install"},
      {"mark is case-sensitive, alone", R"({"lang": "fr", "src": "User"})", std::nullopt, "C", "fr", "legacy"},
      {"code is case-sensitive", R"({"lang": "zh-tw", "src": "user"})", std::nullopt, "ru_RU.UTF-8", "ru", "system"},
      {"code must be text", R"({"lang": 5, "src": "user"})", R"({"lang": ["de"]})", "es_ES", "es", "system"},
      {"installer's src is ignored", std::nullopt, R"({"lang": "ru", "src": "other"})", "C", "ru", "install"},
      {"list counts as absent", R"(["ja"])", std::nullopt, "de_DE", "de", "system"},
      {"not JSON counts as absent", R"({"lang": "ja", )", std::nullopt, "ko_KR", "ko", "system"},
      {"byte-order mark counts as absent", "\xEF\xBB\xBF{\"lang\": \"ja\", \"src\": \"user\"}", std::nullopt,
       "fr_FR", "fr", "system"},
      {"no files, C locale", std::nullopt, std::nullopt, "C", "en", "system"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A row with nullopt writes nothing, so files left by the row before it would otherwise take
    // part in this one.
    fs::remove_all(data);
    if (c.lang_json) write_file(data / "lang.json", *c.lang_json);
    if (c.install_json) write_file(data / "install_lang.json", *c.install_json);
    env.set("LANG", c.locale);
    reload();
    EXPECT_EQ(get_lang(), c.code);
    EXPECT_EQ(lang_source(), c.source);
  }
}

TEST_F(LangFixture, LangJsonAsAFolderCountsAsAbsent) {
  // The path exists but cannot be read as a file. The load must still succeed, which reload()
  // asserts, and go on to the installer's choice.
  fs::create_directories(data / "lang.json");
  write_file(data / "install_lang.json", R"({"lang": "ja"})");
  reload();
  EXPECT_EQ(get_lang(), "ja");
  EXPECT_EQ(lang_source(), "install");
}

// The function works on its argument alone, so no fixture or environment is needed. The script
// part outranks the region: zh_SG gives zh, but zh_Hant_SG gives zh-TW. A language outside the
// nine, such as pt_BR, gives en.
TEST(LocaleLanguage, MapsLocaleNamesToTheNineCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_TW", "zh-TW"}, {"zh_HK.UTF-8", "zh-TW"}, {"zh_MO", "zh-TW"}, {"zh_Hant_SG", "zh-TW"},
      {"zh_CN.UTF-8", "zh"}, {"zh_SG", "zh"},       {"ko_KR.UTF-8", "ko"}, {"ja_JP", "ja"},
      {"es_MX", "es"},       {"fr_CA@euro", "fr"},  {"de_AT.ISO-8859-1", "de"}, {"ru", "ru"},
      {"pt_BR", "en"},       {"en_GB", "en"},       {"C", "en"},          {"POSIX", "en"},
      {"C.UTF-8", "en"},     {"", "en"},
  };
  for (auto [locale, code] : cases) EXPECT_EQ(_lang_of_locale(locale), code) << locale;
}

// Each step builds on the environment left by the one before, so the order of the steps matters:
// one variable is taken out of play at a time and the next in rank shows.
TEST_F(LangFixture, LocaleVariablesAreReadInTheirOrder) {
  env.set("LC_ALL", "ja_JP.UTF-8").set("LC_MESSAGES", "de_DE").set("LANG", "fr_FR");
  EXPECT_EQ(_detect_lang(), "ja");
  // An empty value counts as unset, so the search goes on to LC_MESSAGES instead of ending in
  // English.
  env.set("LC_ALL", "");
  EXPECT_EQ(_detect_lang(), "de");
  env.set("LC_MESSAGES", std::nullopt);
  EXPECT_EQ(_detect_lang(), "fr");
  env.set("LANG", std::nullopt);
  EXPECT_EQ(_detect_lang(), "en");
}

TEST_F(LangFixture, SetLangWritesTheExactBytesAndSwitchesAtOnce) {
  reload();
  // This shows that no file has named a language yet, so the "user" source seen below can only
  // come from set_lang.
  ASSERT_EQ(lang_source(), "system");
  auto [ok, err] = set_lang("ja");
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(get_lang(), "ja");
  EXPECT_EQ(lang_source(), "user");
  // The comparison covers the blanks after the colon and the comma, and the absence of a final
  // line break.
  EXPECT_EQ(read_file(data / "lang.json"), R"({"lang": "ja", "src": "user"})");
  EXPECT_FALSE(fs::exists(data / "lang.tmp"));
  // Without a code t() uses the current language, so equal results show that the switch took
  // effect with no reload.
  EXPECT_EQ(t("关闭"), t("关闭", "ja"));

  // The same code again still rewrites the file.
  write_file(data / "lang.json", R"({"lang": "ja"})");
  // The language in memory is already ja, but the file has just lost its mark. If set_lang skipped
  // the write for an unchanged code, the installer's de would win at the next load.
  ASSERT_TRUE(set_lang("ja").first);
  EXPECT_EQ(read_file(data / "lang.json"), R"({"lang": "ja", "src": "user"})");

  // The saved choice outranks the installer at the next start.
  write_file(data / "install_lang.json", R"({"lang": "de"})");
  reload();
  EXPECT_EQ(get_lang(), "ja");
  EXPECT_EQ(lang_source(), "user");
}

TEST_F(LangFixture, SetLangIgnoresACodeOutsideTheNine) {
  write_file(data / "lang.json", R"({"lang": "fr", "src": "user"})");
  reload();
  // Two of these, "zh-tw" and "EN", differ from valid codes only in letter case. None may change
  // the language, its source or the saved file.
  for (const char* code : {"xx", "zh-tw", "", "EN"}) {
    set_lang(code);
    EXPECT_EQ(get_lang(), "fr");
    EXPECT_EQ(lang_source(), "user");
  }
  EXPECT_EQ(read_file(data / "lang.json"), R"({"lang": "fr", "src": "user"})");
}

TEST_F(LangFixture, AFailedSaveIsReportedAndTheSwitchHoldsForThisRun) {
  write_file(data / "install_lang.json", R"({"lang": "de"})");
  reload();
  // lang.json cannot be replaced: a non-empty folder stands in its place.
  write_file(data / "lang.json" / "x", "");
  // The save fails but the language changes all the same, so a caller must read the returned pair
  // to learn that the choice will not last.
  auto [ok, err] = set_lang("ko");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(get_lang(), "ko");
  EXPECT_EQ(lang_source(), "user");
  // The load drops the choice held in memory. The folder in place of lang.json counts as absent,
  // so the installer's de comes back.
  reload();
  EXPECT_EQ(get_lang(), "de");
  EXPECT_EQ(lang_source(), "install");
}

TEST_F(LangFixture, AFailedFolderCreationIsReported) {
  // A file stands where the data folder should be.
  write_file(root.path() / "data", "not a folder");
  // Loading must succeed even though no path below "data" can exist; only the later save reports
  // the trouble.
  reload();
  auto [ok, err] = set_lang("ru");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(get_lang(), "ru");
  // The failed save must leave the file that stands in the way as it was.
  EXPECT_EQ(read_file(root.path() / "data"), "not a folder");
}

TEST_F(LangFixture, TheDataFolderFollowsTalvernixHome) {
  // Blanks and tabs around the value are trimmed, otherwise the paths compared below would contain
  // them.
  env.set("TALVERNIX_HOME", "  " + root.path().string() + " \t");
  reload();
  EXPECT_EQ(lang_file(), data / "lang.json");
  EXPECT_EQ(install_lang_file(), data / "install_lang.json");

  TempDir home;
  // A value of blanks alone counts as unset, and the data folder is then built below HOME.
  env.set("TALVERNIX_HOME", "   ").set("HOME", home.path().string());
  reload();
  EXPECT_EQ(data_dir(), home.path() / ".local" / "share" / "MERIDOKA" / "data");
  // Loading creates nothing; only a switch does.
  EXPECT_FALSE(fs::exists(data_dir()));
  // The switch has to create the whole chain of missing folders before it can write the file.
  ASSERT_TRUE(set_lang("es").first);
  EXPECT_EQ(read_file(data_dir() / "lang.json"), R"({"lang": "es", "src": "user"})");
}

}  // namespace
}  // namespace meridoka::i18n
