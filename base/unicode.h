// Unicode helpers on ICU, with Python's meaning of white space, letters and lower case, so
// that names and texts from phones are judged the same way on every path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace meridoka::base {

// Decodes UTF-8; each invalid byte becomes U+FFFD.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t c);

// UTF-8 to UTF-16 (surrogate pairs above U+FFFF; each invalid byte becomes U+FFFD), and back
// (an unpaired surrogate becomes U+FFFD).
std::u16string to_u16(std::string_view text);
std::string from_u16(std::u16string_view units);

// The same text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string fix_utf8(std::string_view text);
bool valid_utf8(std::string_view text);

// Python's str.isspace for one code point (Zs, or bidirectional class WS, B or S).
bool is_space(char32_t c);
// Python's str.isalpha / isalnum / isdigit / isdecimal for one code point.
bool is_alpha(char32_t c);
bool is_alnum(char32_t c);
bool is_digit(char32_t c);
// A printable code point in Python's sense (str.isprintable).
bool is_printable(char32_t c);

// Python's str.strip() with no argument, and its one-sided forms.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);

// Python's str.lower() (full case mapping) and str.casefold().
std::string lower(std::string_view text);
std::string casefold(std::string_view text);

// Number of code points (Python's len of a str).
std::size_t code_points(std::string_view text);

// The first n code points of text (Python's text[:n]).
std::string prefix_code_points(std::string_view text, std::size_t n);

// The longest prefix of text, cut at a code point boundary, that fits in max_bytes bytes.
std::string prefix_bytes(std::string_view text, std::size_t max_bytes);

// Python's str.split() with no argument: runs of white space separate, none at the ends.
std::string collapse_spaces(std::string_view text);

// Whether a code point is a control, format or line/paragraph separator (Cc, Cf, Zl, Zp):
// characters that show nothing of their own, or reorder or break a line.
bool is_invisible(char32_t c);
// text without its invisible code points, white space among them (tab, line feed) kept.
std::string drop_invisible(std::string_view text);
// Letters that are drawn as nothing at all (the Braille blank, the Hangul fillers): in a name
// they stand for white space.
bool is_blank_letter(char32_t c);
// text with each blank letter replaced by a plain space.
std::string blank_letters_as_spaces(std::string_view text);
// The key under which two names count as the same: the confusable skeleton (UTS #39) of the NFKC,
// case-folded text, without the characters that Unicode ignores by default and with blank letters
// as spaces, so compatibility forms, letters of other scripts drawn alike (Cyrillic "а", Greek
// "Α"), letter case and hidden characters do not make a name new. Without fold_case, the
// skeleton of plain NFKC: letter case still tells names apart where the letters look different.
std::string same_name_key(std::string_view text, bool fold_case = true);

// The size in bytes of the number tag that ends a file name's stem: "(2)", "(317)", or the six
// hex digits of "(a3f09c)", as a stored name gets one when its name was taken; 0 when none.
std::size_t number_tag_size(std::string_view stem);

// A file name as it shows: without its hidden characters, and without the white space right
// before its last dot ("report.pdf" + spaces + ".exe" shows as "report.pdf.exe"); before a number
// tag right before the last dot that white space becomes one space ("report.pdf" + spaces +
// "(2).exe" shows as "report.pdf (2).exe"). Padding there would push a risky extension out of a
// cut label.
std::string unpadded_name(std::string_view name);

}  // namespace meridoka::base
