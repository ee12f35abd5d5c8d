// Version triples and the manifest/page reader, with the cases a publisher's pages produce.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/dialogs/update_version.h"

using namespace meridoka::dialogs;

namespace {
// Parts are given as text because version_newer must also order numbers too long for an integer
// type.
VersionTriple triple(const char* a, const char* b, const char* c) {
  VersionTriple t;
  t.n = {a, b, c};
  return t;
}
}  // namespace

TEST(VerTuple, ReadsEveryPieceTheSameWay) {
  // The rows share one rule: split at '.' or '-', keep only the digits of each piece, drop leading
  // zeros, read an empty or absent piece as 0 and ignore everything after the third. So "1.2rc3"
  // gives 1, 23, 0, and "2..6" gives 2, 0, 6.
  struct Case {
    const char* s;
    VersionTriple want;
  } cases[] = {
      {"2.6", triple("2", "6", "0")},        {"2.6.0", triple("2", "6", "0")},
      {"2-6-1", triple("2", "6", "1")},      {"v2.8.4", triple("2", "8", "4")},
      {"2.8.4.1", triple("2", "8", "4")},    {"2.8.4-beta", triple("2", "8", "4")},
      {"2.10", triple("2", "10", "0")},      {"1.2rc3", triple("1", "23", "0")},
      {"2..6", triple("2", "0", "6")},       {"", triple("0", "0", "0")},
      {"08.009", triple("8", "9", "0")},     {"rc", triple("0", "0", "0")},
      {"4b2", triple("42", "0", "0")},       {".5", triple("0", "5", "0")},
  };
  for (const auto& c : cases) EXPECT_EQ(_ver_tuple(c.s), c.want) << c.s;
}

TEST(VerTuple, ComparesInVersionOrder) {
  // Parts compare as numbers: 10 is above 9, although as text "10" sorts before "9".
  EXPECT_TRUE(version_newer("2.10", "2.9"));
  // The fourth piece is dropped, so both sides are 2.8.4, and equal is not newer.
  EXPECT_FALSE(version_newer("2.8.4.1", "2.8.4"));
  EXPECT_FALSE(version_newer("2.8.4", "2.8.4"));
  EXPECT_FALSE(version_newer("2.8.3", "2.8.4"));
  EXPECT_TRUE(version_newer("2.8.5", "v2.8.4"));
  // Runs far past any machine integer still compare exactly.
  const std::string big(200000, '9');
  // One digit shorter than big and otherwise the same, so the length alone has to decide.
  const std::string smaller = std::string(199999, '9');
  EXPECT_TRUE(version_newer(big, smaller));
  EXPECT_FALSE(version_newer(smaller, big));
  EXPECT_FALSE(version_newer("0000000000000000000000002", "2"));
}

TEST(ParseVersionPage, ManifestAndPageCases) {
  // A JSON object with a usable version is taken as a manifest; other text is searched by
  // patterns. An unquoted 2.10 is a JSON number and comes out as 2.1, so such a version needs
  // quotes. An empty url falls back to download, but one of blanks does not. Between the product
  // name and the version at most 16 characters may stand: 16 dashes match, 17 do not.
  struct Case {
    std::string text;
    std::optional<std::string> version;
    std::string link;
  } cases[] = {
      {"", std::nullopt, ""},
      {" \t\r\n ", std::nullopt, ""},
      {R"({"version": "2.9.0"})", "2.9.0", ""},
      {R"({"version": "  2.9.1 ", "url": "http://h/a.exe"})", "2.9.1", "http://h/a.exe"},
      // A version of white space only is no version: the patterns decide.
      {R"({"version": "  ", "latest_version": "2.9.3"})", "2.9.3", ""},
      {R"({"version": "2.9", "url": "", "download": "http://h/d.exe"})", "2.9", "http://h/d.exe"},
      {R"({"version": "2.9", "url": "   ", "download": "http://h/d.exe"})", "2.9", ""},
      {R"({"version": 3})", "3", ""},
      {R"({"version": 2.10})", "2.1", ""},
      {R"({"version": 3.0})", "3.0", ""},
      {R"({"version": null, "url": "http://h/x.exe"})", std::nullopt, ""},
      {R"({"latest_version": "2.9.0", "url": "http://h/x.exe"})", "2.9.0", ""},
      {R"(["version", "2.9.0"])", std::nullopt, ""},
      {R"([{"version": "2.9.0"}])", "2.9.0", ""},
      {"\xEF\xBB\xBF{\"version\": \"2.9.4\", \"url\": \"http://h/x.exe\"}", "2.9.4", ""},
      {R"({"version": "2.9.0",)", "2.9.0", ""},  // broken JSON is read as a page
      {R"(<p version="1.1"></p><div DATA-Version='2.9.1'>)", "2.9.1", ""},
      {"<h1>MERIDOKA v2.9.0</h1>", "2.9.0", ""},
      {"Download MERIDOKA\n2.9.0", std::nullopt, ""},
      {"MERIDOKA for Linux 2.9.2", "2.9.2", ""},
      {"MERIDOKA for Linux, release 2.9.2", std::nullopt, ""},
      {"meridoka" + std::string(16, '-') + "v 2.9.5", "2.9.5", ""},
      {"meridoka" + std::string(17, '-') + "v 2.9.5", std::nullopt, ""},
      {"MERIDOKA -- now with seventeen! 2.9.2", std::nullopt, ""},
      {"V2.9.0", std::nullopt, ""},
      {"v2.9.0", "2.9.0", ""},
      {"rev2.9.0", std::nullopt, ""},
      {"v2.9.0beta", "2.9", ""},
      {"Version 3", std::nullopt, ""},
      {"latest-version: '4.1'", "4.1", ""},
      {R"(<a href="/files/MERIDOKASetup.exe?ref=home">x</a> <a href='http://b/meridoka.exe'>)",
       std::nullopt, "/files/MERIDOKASetup.exe?ref=home"},
      {R"(v1.2 <a href = 'https://h/dl/Meridoka.EXE'>)", "1.2", "https://h/dl/Meridoka.EXE"},
      {R"(v1.2 <a href="https://h/dl/other.exe">)", "1.2", ""},
      {R"(v1.2 <a href="https://h/MERIDOKA.exe)", "1.2", ""},  // never closed
  };
  for (const auto& c : cases) {
    auto r = _parse_version_page(c.text);
    EXPECT_EQ(r.version, c.version) << c.text;
    EXPECT_EQ(r.link, c.link) << c.text;
  }
}

TEST(ParseVersionPage, LongHostileTextsEndQuickly) {
  const auto start = std::chrono::steady_clock::now();
  std::string names;
  // 131072 names of 8 characters make 1 MiB. Each could start a match, but only the last is
  // followed by a version, so a search that rescans the rest from every name would crawl.
  for (int i = 0; i < (1 << 20) / 8; ++i) names += "meridoka";
  EXPECT_EQ(_parse_version_page(names + " v2.9.7").version, std::optional<std::string>("2.9.7"));
  std::string hrefs;
  for (int i = 0; i < (1 << 20) / 6; ++i) hrefs += "href='";
  EXPECT_EQ(_parse_version_page(hrefs).version, std::nullopt);
  std::string digits = "v" + std::string(200000, '7') + "." + std::string(200000, '1');
  // 200000 digits, the dot and 200000 more make 400001; the leading "v" is not part of the
  // version.
  EXPECT_EQ(_parse_version_page(digits).version->size(), 400001u);
  std::string versions;
  for (int i = 0; i < (1 << 20) / 8; ++i) versions += "version ";
  EXPECT_EQ(_parse_version_page(versions).version, std::nullopt);
  // Over a million brackets opened and never closed: a JSON reader that recurses once per level
  // could exhaust the stack here.
  std::string nested(1 << 20, '[');
  EXPECT_EQ(_parse_version_page(nested).version, std::nullopt);
  // One limit covers all five texts together, measured on a clock that changes to the system time
  // do not move.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
