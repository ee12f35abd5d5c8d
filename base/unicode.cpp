// Unicode helpers on ICU.
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace meridoka::base {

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
  int t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT || t == U_NT_NUMERIC;
}

bool is_printable(char32_t c) {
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
std::string strip_impl(std::string_view text, bool left, bool right) {
  std::u32string u = to_u32(text);
  size_t b = 0, e = u.size();
  if (left)
    while (b < e && is_space(u[b])) ++b;
  if (right)
    while (e > b && is_space(u[e - 1])) --e;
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

std::string same_name_key(std::string_view text, bool fold_case) {
  std::u16string src = to_u16(drop_invisible(text));
  if (src.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfkc_cf = fold_case ? unorm2_getNFKCCasefoldInstance(&err) : unorm2_getNFKCInstance(&err);
  if (U_FAILURE(err)) return casefold(text);
  std::vector<UChar> dst(src.size() * 4 + 16);
  int32_t n = unorm2_normalize(nfkc_cf, reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                               dst.data(), static_cast<int32_t>(dst.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    dst.resize(static_cast<std::size_t>(n) + 1);
    n = unorm2_normalize(nfkc_cf, reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                         dst.data(), static_cast<int32_t>(dst.size()), &err);
  }
  if (U_FAILURE(err)) return casefold(text);
  return collapse_spaces(from_u16(std::u16string_view(reinterpret_cast<const char16_t*>(dst.data()), static_cast<size_t>(n))));
}

}  // namespace meridoka::base
