// File links, escaping and QR images; the images are decoded back with zbarimg.
#include <gtest/gtest.h>

#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend/pages/links.h"
#include "backend/pages/qr.h"
#include "tests/support/test_env.h"

namespace mt = meridoka::testing;
using meridoka::Json;
using namespace meridoka::pages;

namespace {

// Width and height from the PNG header.
std::pair<int, int> png_size(const std::string& png) {
  // Reads four bytes, highest first. The casts are needed where char is signed: the byte F3 of a
  // width of 243 would otherwise become negative and spoil the sum.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // In a PNG the 8-byte signature and the 8 bytes of chunk length and type come first, so the
  // width starts at 16 and the height at 20. The string must hold at least 24 bytes.
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

}  // namespace

// Escaping works on bytes, not characters: 照 is three bytes in UTF-8 and gives %E7%85%A7. The
// slash is escaped too, so a name stays one path segment. The case with a zero byte passes its
// length, as the string would otherwise end there.
TEST(UrlQuote, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a b/c%d", "a%20b%2Fc%25d"},
      {"Az09-._~", "Az09-._~"},
      {"照片.jpg", "%E7%85%A7%E7%89%87.jpg"},
      {"a+b&c=d?#", "a%2Bb%26c%3Dd%3F%23"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_quote(c.in), c.out) << c.in;
}

// If the ampersand were replaced after the other signs, the "&lt;" made from "<" would turn into
// "&amp;lt;". Text that is already escaped is escaped once more, so the function must run only
// once on a text.
TEST(EscHtml, AmpersandFirstSingleQuoteKept) {
  EXPECT_EQ(esc_html("<img src=x onerror=\"alert(1)\">'"),
            "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'");
  EXPECT_EQ(esc_html("a &lt; b"), "a &amp;lt; b");
}

TEST(FileUrl, FlagsGiveTheQueryInOrder) {
  const std::string tok(32, 'a');
  EXPECT_EQ(file_url_for("10.0.0.5", 8765, tok, "abc123def456", "my file/%.txt", false, false),
            "http://10.0.0.5:8765/f/abc123def456/my%20file%2F%25.txt");
  EXPECT_EQ(file_url_for("10.0.0.5", 8765, tok, "i", "n", true, false),
            "http://10.0.0.5:8765/f/i/n?k=" + tok);
  // Whichever parameter comes first takes the question mark, so dl opens the query when k is left
  // out and follows "&" when both are written.
  EXPECT_EQ(file_url_for("10.0.0.5", 8765, tok, "i", "n", false, true),
            "http://10.0.0.5:8765/f/i/n?dl=1");
  EXPECT_EQ(file_url_for("10.0.0.5", 8766, tok, "i", "照", true, true),
            "http://10.0.0.5:8766/f/i/%E7%85%A7?k=" + tok + "&dl=1");
  // Without a session token (the PC holds none) no k is written.
  EXPECT_EQ(file_url_for("10.0.0.5", 8765, "", "i", "n", true, true), "http://10.0.0.5:8765/f/i/n?dl=1");
  EXPECT_EQ(file_url_for("10.0.0.5", 8765, "", "i", "n", true, false), "http://10.0.0.5:8765/f/i/n");
}

TEST(WxdPath, DefaultsForMissingFields) {
  EXPECT_EQ(wxd_path(Json{{"id", "abc"}, {"name", "a b.pdf"}}), "/wxd/abc/a%20b.pdf");
  EXPECT_EQ(wxd_path(Json{{"id", "abc"}}), "/wxd/abc/file");
  EXPECT_EQ(wxd_path(Json{{"id", "abc"}, {"name", ""}}), "/wxd/abc/file");
  // A missing id leaves an empty segment instead of failing, while a missing or empty name becomes
  // "file".
  EXPECT_EQ(wxd_path(Json{{"name", "x"}}), "/wxd//x");
}

TEST(QrPng, DecodesToTheExactTextAtTheGivenScale) {
  const std::string links[] = {
      "http://192.168.1.20:8765/s/AbCdEfGhIjKlMnOp",
      "http://192.168.1.20:8765/q/0123456789ab?k=0123456789abcdef0123456789abcdef",
      "plain text 中文 with & and ?",
  };
  for (const auto& link : links) {
    auto png = qr_png(link, 9);
    ASSERT_TRUE(png.has_value()) << link;
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(mt::zbar_decode(*png), link);
    // The image has a margin of one module on each side, hence the 2. With 25 modules at scale 9
    // the side is (25 + 2) * 9 = 243 pixels.
    const int side = (qr_modules(link) + 2) * 9;
    EXPECT_EQ(png_size(*png), std::make_pair(side, side));
  }
}

TEST(QrPng, SizeFollowsModulesAndScale) {
  // 20 bytes fit version 2 (25 modules) at level M.
  const std::string text = "http://10.0.0.1:8765";
  ASSERT_EQ(qr_modules(text), 25);
  EXPECT_EQ(png_size(*qr_png(text, 8)), std::make_pair(216, 216));
  // Without a scale the result equals scale 8: (25 + 2) * 8 = 216.
  EXPECT_EQ(png_size(*qr_png(text)), std::make_pair(216, 216));
  EXPECT_EQ(png_size(*qr_png(text, 9)), std::make_pair(243, 243));
}

TEST(QrPng, RefusesWhatNoSymbolHolds) {
  // 3000 bytes are more than the largest QR symbol can hold. The result is then empty, and
  // qr_modules reports 0, so a caller must test before using either.
  EXPECT_FALSE(qr_png(std::string(3000, 'x')).has_value());
  EXPECT_FALSE(qr_png("").has_value());
  EXPECT_EQ(qr_modules(std::string(3000, 'x')), 0);
  // The largest symbol still holds a long link.
  auto big = std::string("http://h/") + std::string(1500, 'a');
  // These 1509 bytes fit, and the code must still be readable at only two pixels per module.
  auto png = qr_png(big, 2);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(mt::zbar_decode(*png), big);
}
