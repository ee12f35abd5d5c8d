// Unicode and text helpers, with Python's meanings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::base {
namespace {

// Compares the text helpers with literal expectations: trimming, letter classes, case changes,
// keys for comparing names, number tags, UTF-16 conversion, integer parsing and random strings.
// The tests need no fixture and no order among themselves; where inputs are many, a local table is
// walked in one loop and the failing entry is printed. Some helpers count code points and others
// bytes, so an expected number must be read with its helper in mind.
TEST(Unicode, StripUsesUnicodeWhiteSpace) {
  EXPECT_EQ(strip(" \t\u3000名字\u00a0\n"), "名字");
  EXPECT_EQ(strip("\u200b x"), "\u200b x");  // zero-width space is not white space
  EXPECT_EQ(lstrip("  a "), "a ");
  EXPECT_EQ(rstrip("  a "), "  a");
  // Python's strip also takes the separators U+001C to U+001F as white space, though C's isspace
  // does not.
  EXPECT_EQ(strip("\x1c\x1f"), "");
}

TEST(Unicode, LettersOfEveryScript) {
  for (char32_t c : {U'a', U'Ж', U'中', U'ひ', U'한', U'é'}) EXPECT_TRUE(is_alpha(c)) << static_cast<int>(c);
  for (char32_t c : {U'1', U'-', U' ', U'_', U'。'}) EXPECT_FALSE(is_alpha(c)) << static_cast<int>(c);
  EXPECT_TRUE(is_alnum(U'٣'));
  // Superscript two is a digit to Python's isdigit but not to isdecimal, so accepting decimal
  // digits alone would fail here.
  EXPECT_TRUE(is_digit(U'²'));
}

TEST(Unicode, LowerCaseFoldAndCounts) {
  EXPECT_EQ(lower("ÄBC Straße İ"), "äbc straße i̇");
  EXPECT_EQ(casefold("Straße"), "strasse");
  EXPECT_EQ(code_points("a中😀"), 3u);
  EXPECT_EQ(prefix_code_points("中文名字", 2), "中文");
  // Four bytes would cut the second three-byte character after its first byte, so the prefix ends
  // at 3.
  EXPECT_EQ(prefix_bytes("中文", 4), "中");
  EXPECT_EQ(collapse_spaces("  a \t b\n"), "a b");
}

// Names that look the same share a key: hidden characters, compatibility forms, letters of
// other scripts drawn alike, blank letters; letter case only once folded.
TEST(Unicode, LookAlikeNamesShareTheirKey) {
  struct Case {
    const char* what;
    std::string name;
    bool same_folded, same_written;
  } cases[] = {
      {"itself", "Alice", true, true},
      {"a zero-width space", "Ali\u200Bce", true, true},
      {"full-width letters", "\uFF21\uFF4C\uFF49\uFF43\uFF45", true, true},
      {"a Cyrillic A", "\u0410lice", true, true},
      {"a Cyrillic i", "Al\u0456ce", true, true},
      {"a Cyrillic c and e", "Ali\u0441\u0435", true, true},
      {"a Greek Alpha", "\u0391lice", true, true},
      {"a Braille blank after it", "Alice\u2800", true, true},
      {"a Hangul filler after it", "Alice\u3164", true, true},
      {"a variation selector", "Alice\uFE0F", true, true},
      {"capitals", "ALICE", true, false},
      {"a capital I for the l", "AIice", false, true},
      {"another name", "Alina", false, false},
      {"a Braille letter", "Alice\u2801", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_name_key(c.name) == same_name_key("Alice"), c.same_folded) << c.what;
    EXPECT_EQ(same_name_key(c.name, false) == same_name_key("Alice", false), c.same_written) << c.what;
  }
  EXPECT_EQ(same_name_key("\u2800\u3164"), "");
}

TEST(Unicode, UnpaddedNamesAndNumberTags) {
  EXPECT_EQ(number_tag_size("a(2)"), 3u);
  // The size takes in both brackets: 6 + 2 = 8. Zero means no tag.
  EXPECT_EQ(number_tag_size("a(123456)"), 8u);
  EXPECT_EQ(number_tag_size("a(a3f09c)"), 8u);
  EXPECT_EQ(number_tag_size("a(1234567)"), 0u);
  EXPECT_EQ(number_tag_size("a(draft)"), 0u);
  EXPECT_EQ(number_tag_size("a()"), 0u);
  EXPECT_EQ(number_tag_size("a2)"), 0u);
  EXPECT_EQ(unpadded_name("report.pdf   .exe"), "report.pdf.exe");
  // One space survives before a number tag, while the run before a plain extension goes entirely.
  EXPECT_EQ(unpadded_name("report.pdf   (2).exe"), "report.pdf (2).exe");
  EXPECT_EQ(unpadded_name("report.pdf(2).exe"), "report.pdf(2).exe");
  EXPECT_EQ(unpadded_name("   (2).exe"), "   (2).exe");
  EXPECT_EQ(unpadded_name(".profile"), ".profile");
}

TEST(Unicode, Utf16BothWays) {
  struct Case {
    std::u16string units;
    std::string text;
  } cases[] = {
      {u"", ""},
      {u"a中", "a中"},
      {u"\xD83D\xDE00x", "😀x"},                            // a surrogate pair
      {std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},        // a lone high surrogate
      {std::u16string{0xDE00}, "\xEF\xBF\xBD"},               // a lone low surrogate
      {std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD"},        // cut after a high surrogate
  };
  // A surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8, and the unit after
  // it is still converted.
  for (const auto& c : cases) EXPECT_EQ(from_u16(c.units), c.text) << c.text;
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  EXPECT_EQ(to_u16("a中😀"), (std::u16string{u'a', u'中', 0xD83D, 0xDE00}));
  EXPECT_EQ(to_u16("a\xFF"), (std::u16string{u'a', 0xFFFD}));  // a byte that is no UTF-8
}

TEST(Text, ParseIntAsPythonInt) {
  struct Case {
    const char* text;
    // An empty optional marks refusal, which keeps it apart from a parsed zero. Twenty nines
    // exceed the 64-bit range and are refused, although Python's own int has no such limit.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"120", 120}, {" 300 ", 300}, {"-5", -5}, {"+7", 7}, {"1_000", 1000}, {"", std::nullopt},
      {"abc", std::nullopt}, {"1.5", std::nullopt}, {"1__0", std::nullopt}, {"_1", std::nullopt},
      {"-", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int(c.text), c.value) << c.text;
}

TEST(Random, IdsAndTokensHaveTheirShape) {
  std::string id = new_id();
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_id(), new_id());
  // Ids drawn past many refills of the per-thread store, and on several threads, are all distinct.
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) ids.insert(new_id());
  std::vector<std::string> other(2000);
  // Joining at once means the vector is complete before it is read, so it needs no lock.
  std::thread([&] {
    for (auto& o : other) o = new_id();
  }).join();
  ids.insert(other.begin(), other.end());
  // The set drops duplicates, so one repeated id, within a thread or across the two, would leave
  // fewer than 2000 + 2000.
  EXPECT_EQ(ids.size(), 4000u);
  for (const auto& one : ids) EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos) << one;
  EXPECT_EQ(random_hex(16).size(), 32u);
  std::string tok = token_urlsafe(16);
  // 16 bytes are 128 bits; at 6 bits a character that takes 22 characters, with no padding added.
  EXPECT_EQ(tok.size(), 22u);
  EXPECT_EQ(tok.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  for (int i = 0; i < 100; ++i) EXPECT_LT(random_below(7), 7u);
}

}  // namespace
}  // namespace meridoka::base
