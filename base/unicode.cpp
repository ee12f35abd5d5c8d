// Unicode helpers on ICU.
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <optional>
#include <vector>

namespace meridoka::base {

// Converts between UTF-8, UTF-32 and UTF-16, classifies code points through ICU, and builds text
// cleaning and name comparison on top. Much of the text work decodes with to_u32(), judges code
// points and encodes again with to_utf8(); malformed input is replaced on decoding, so later steps
// see whole code points. UTF-16 serves the ICU string functions. same_name_key() chains the most
// steps, from dropping hidden characters to the skeleton. The spoof checker is the one shared
// object, made on first use.
std::u32string to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(char32_t c) {
  std::string out;
  // Surrogates and values past U+10FFFF have no UTF-8 form. from_u16() depends on this line for
  // unpaired surrogates, which U16_NEXT passes through unchanged.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) out += to_utf8(c);
  return out;
}

std::u16string to_u16(std::string_view text) {
  std::u16string out;
  for (char32_t c : to_u32(text)) {
    if (c >= 0x10000) {
      // Subtracting leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, giving D83D
      // and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string from_u16(std::u16string_view s) {
  std::string out;
  const UChar* p = reinterpret_cast<const UChar*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U16_NEXT(p, i, len, c);
    out += to_utf8(static_cast<char32_t>(c));
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::string fix_utf8(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  return to_utf8(to_u32(text));
}

bool is_space(char32_t c) {
  if (c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F) return true;
  if (u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) return true;
  // Tab, line feed and U+0085 are control characters by category, so it is their bidirectional
  // class that marks them as white space.
  auto dir = u_charDirection(static_cast<UChar32>(c));
  return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

bool is_alpha(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
  }
}

bool is_digit(char32_t c) {
  // Python's isdigit: Numeric_Type Digit or Decimal.
  int t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool is_alnum(char32_t c) {
  if (is_alpha(c)) return true;
  // This takes in more than is_digit(): the fraction U+00BD passes here yet isn't a digit.
  int t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT || t == U_NT_NUMERIC;
}

bool is_printable(char32_t c) {
  // The plain space is itself a space separator, so it must pass before the switch refuses that
  // category, as it does for U+00A0.
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

namespace {
// Shared by the three strip functions. The bounds b and e close in on code points, so multi-byte
// white space such as U+3000 is removed whole; text of nothing but white space leaves b == e and
// gives an empty string.
std::string strip_impl(std::string_view text, bool left, bool right) {
  std::u32string u = to_u32(text);
  size_t b = 0, e = u.size();
  if (left)
    while (b < e && is_space(u[b])) ++b;
  if (right)
    while (e > b && is_space(u[e - 1])) --e;
  // With nothing cut and nothing malformed the bytes are returned as they came; otherwise the
  // decoded range is encoded again, so the result is valid UTF-8 either way.
  if (b == 0 && e == u.size() && valid_utf8(text)) return std::string(text);
  return to_utf8(std::u32string_view(u).substr(b, e - b));
}

}  // namespace

std::string strip(std::string_view text) { return strip_impl(text, true, true); }
std::string lstrip(std::string_view text) { return strip_impl(text, true, false); }
std::string rstrip(std::string_view text) { return strip_impl(text, false, true); }

std::string lower(std::string_view text) {
  std::u16string src = to_u16(text);
  if (src.empty()) return {};
  // Lowering can lengthen text: U+0130 becomes i and U+0307. The buffer leaves room for that, and
  // should ICU still fail, the text comes back repaired but not lowered.
  std::vector<UChar> dst(src.size() * 3 + 8);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), reinterpret_cast<const UChar*>(src.data()),
                           static_cast<int32_t>(src.size()), "", &err);
  if (U_FAILURE(err)) return fix_utf8(text);
  return from_u16(std::u16string_view(reinterpret_cast<const char16_t*>(dst.data()), static_cast<size_t>(n)));
}

std::string casefold(std::string_view text) {
  std::u16string src = to_u16(text);
  if (src.empty()) return {};
  std::vector<UChar> dst(src.size() * 3 + 8);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strFoldCase(dst.data(), static_cast<int32_t>(dst.size()), reinterpret_cast<const UChar*>(src.data()),
                            static_cast<int32_t>(src.size()), U_FOLD_CASE_DEFAULT, &err);
  if (U_FAILURE(err)) return fix_utf8(text);
  return from_u16(std::u16string_view(reinterpret_cast<const char16_t*>(dst.data()), static_cast<size_t>(n)));
}

std::size_t code_points(std::string_view text) { return to_u32(text).size(); }

std::string prefix_code_points(std::string_view text, std::size_t n) {
  std::u32string u = to_u32(text);
  if (u.size() <= n) return fix_utf8(text);
  return to_utf8(std::u32string_view(u).substr(0, n));
}

std::string prefix_bytes(std::string_view text, std::size_t max_bytes) {
  std::string clean = fix_utf8(text);
  if (clean.size() <= max_bytes) return clean;
  // clean[cut] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character and moves back: "a€" is 61 E2 82 AC, so max_bytes 3 ends at cut 1 and returns "a".
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  return clean.substr(0, cut);
}

std::string collapse_spaces(std::string_view text) {
  std::u32string u = to_u32(text);
  std::u32string out;
  bool pending = false;
  for (char32_t c : u) {
    if (is_space(c)) {
      // A run of white space is only remembered here and written as one space when another
      // character follows. Leading runs find out empty and trailing runs meet no further
      // character, so neither leaves a space.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(U' ');
    pending = false;
    out.push_back(c);
  }
  return to_utf8(out);
}

bool is_invisible(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR;
}

std::string drop_invisible(std::string_view text) {
  std::u32string out;
  for (char32_t c : to_u32(text)) {
    if (is_invisible(c) && !is_space(c)) continue;
    out.push_back(c);
  }
  return to_utf8(out);
}

namespace {

// The normal form of UTF-16 text by an ICU normaliser; nothing when ICU fails.
std::optional<std::u16string> normalised(const UNormalizer2* form, const std::u16string& src) {
  UErrorCode err = U_ZERO_ERROR;
  std::vector<UChar> dst(src.size() * 4 + 16);
  int32_t n = unorm2_normalize(form, reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                               dst.data(), static_cast<int32_t>(dst.size()), &err);
  // On overflow ICU puts the length it needs in n, so the second call gets a buffer of that size
  // plus one. The error code must be cleared first, since ICU functions return at once when handed
  // a failure.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    dst.resize(static_cast<std::size_t>(n) + 1);
    n = unorm2_normalize(form, reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                         dst.data(), static_cast<int32_t>(dst.size()), &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(dst.data()), static_cast<std::size_t>(n));
}

// The spoof checker whose skeletons name look-alikes (made once; its skeleton function may be
// called from many threads at once); nullptr when ICU cannot make one.
const USpoofChecker* spoof_checker() {
  // A static local is initialised once even when threads arrive together. The checker stays open
  // for the life of the process, so callers must not close it; a failed opening is remembered as
  // nullptr and not tried again.
  static USpoofChecker* const checker = [] {
    UErrorCode err = U_ZERO_ERROR;
    USpoofChecker* sc = uspoof_open(&err);
    if (U_FAILURE(err)) {
      if (sc) uspoof_close(sc);
      return static_cast<USpoofChecker*>(nullptr);
    }
    return sc;
  }();
  return checker;
}

// The confusable skeleton of the text (UTS #39): characters drawn alike map to one of them, so
// Cyrillic "А" and Greek "Α" read as Latin "A". Nothing when ICU fails.
std::optional<std::u16string> skeleton(const std::u16string& src) {
  const USpoofChecker* sc = spoof_checker();
  if (!sc) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  std::vector<UChar> dst(src.size() * 4 + 16);
  int32_t n = uspoof_getSkeleton(sc, 0, reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                                 dst.data(), static_cast<int32_t>(dst.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    dst.resize(static_cast<std::size_t>(n) + 1);
    n = uspoof_getSkeleton(sc, 0, reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                           dst.data(), static_cast<int32_t>(dst.size()), &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(dst.data()), static_cast<std::size_t>(n));
}

}  // namespace

bool is_blank_letter(char32_t c) {
  // By category these are letters or a symbol, so neither is_space() nor is_invisible() catches
  // them.
  return c == 0x2800 || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0;
}

std::string blank_letters_as_spaces(std::string_view text) {
  std::u32string out = to_u32(text);
  for (char32_t& c : out) {
    if (is_blank_letter(c)) c = U' ';
  }
  return to_utf8(out);
}

std::string same_name_key(std::string_view text, bool fold_case) {
  // Characters Unicode ignores by default (variation selectors, fillers) show nothing of their
  // own either way; the blank letters count as spaces.
  std::u32string kept;
  for (char32_t c : to_u32(drop_invisible(text))) {
    // The Hangul fillers are themselves ignorable by default, hence the exemption: dropping them
    // would join the words on both sides.
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && !is_blank_letter(c)) continue;
    kept.push_back(is_blank_letter(c) ? U' ' : c);
  }
  // Collapsing has to follow the change of blank letters to spaces, so that "a" + U+3164 + " b"
  // and "a b" go on as the same text.
  std::u16string src = to_u16(collapse_spaces(to_utf8(kept)));
  // Names made only of hidden, blank or white space characters end here, so they all share the
  // empty key.
  if (src.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfkc = fold_case ? unorm2_getNFKCCasefoldInstance(&err) : unorm2_getNFKCInstance(&err);
  if (U_FAILURE(err)) return casefold(text);
  std::optional<std::u16string> form = normalised(nfkc, src);
  if (!form) return casefold(text);
  // The skeleton of the normal form, and with case folding the fold of that skeleton again:
  // a look-alike's skeleton may hold capitals ("І" reads as "l", "Α" as "A").
  std::optional<std::u16string> skel = skeleton(*form);
  if (skel && fold_case) skel = normalised(nfkc, *skel);
  if (!skel) return casefold(text);
  // NFKC can bring in new spaces (U+00A8 becomes a space and U+0308), so runs and ends are tidied
  // once more.
  return collapse_spaces(from_u16(*skel));
}

std::size_t number_tag_size(std::string_view stem) {
  if (stem.size() < 3 || stem.back() != ')') return 0;
  const auto open = stem.rfind('(');
  if (open == std::string_view::npos) return 0;
  // For "photo(317)" the size is 10 and open is 5, so inner is the 3 bytes from 6 and the tag size
  // comes to 5.
  const std::string_view inner = stem.substr(open + 1, stem.size() - open - 2);
  const bool digits = !inner.empty() && inner.size() <= 6 &&
                      inner.find_first_not_of("0123456789") == std::string_view::npos;
  const bool hex = inner.size() == 6 && inner.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  return digits || hex ? stem.size() - open : 0;
}

std::string unpadded_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot, or with only a leading one as in ".profile", there is no stem to tidy and the
  // name is returned untouched.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  std::string before = rstrip(drop_invisible(name.substr(0, dot)));
  // When nothing visible stands before the last dot, the name is kept as given instead of
  // shrinking to a bare extension.
  if (before.empty()) return std::string(name);
  if (const std::size_t tag = number_tag_size(before); tag > 0) {
    const std::string lead = before.substr(0, before.size() - tag);
    const std::string kept = rstrip(lead);
    // The single space goes in only where white space was taken away: "a(2).exe" stays as it is,
    // and so does a stem that is nothing but a tag.
    if (!kept.empty() && kept != lead) before = kept + " " + before.substr(before.size() - tag);
  }
  return before + std::string(name.substr(dot));
}

}  // namespace meridoka::base
