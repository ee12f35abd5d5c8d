#include "desktop/dialogs/update_version.h"

#include <vector>

#include "backend/runtime/update_check.h"
#include "base/json.h"

namespace meridoka::dialogs {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Letters, digits and "_" are word characters; so is every byte of a non-ASCII character.
bool is_word(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// t holds `word` (lower-case ASCII) at pos, in any letter case.
bool word_at(std::string_view t, std::size_t pos, std::string_view word) {
  if (pos > t.size() || t.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(t[pos + i]) != word[i]) return false;
  }
  return true;
}

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The ends of the numbers "d+(.d+)+" that start at pos: ends[k] is where the match with k + 1
// dotted parts stops. Empty when pos holds no such number.
std::vector<std::size_t> dotted_ends(std::string_view t, std::size_t pos) {
  std::vector<std::size_t> ends;
  std::size_t j = pos;
  while (j < t.size() && is_digit(static_cast<unsigned char>(t[j]))) ++j;
  if (j == pos) return ends;
  while (j + 1 < t.size() && t[j] == '.' && is_digit(static_cast<unsigned char>(t[j + 1]))) {
    ++j;
    while (j < t.size() && is_digit(static_cast<unsigned char>(t[j]))) ++j;
    ends.push_back(j);
  }
  return ends;
}

// The longest dotted number at pos, or nothing.
std::optional<std::string> dotted_at(std::string_view t, std::size_t pos) {
  auto ends = dotted_ends(t, pos);
  if (ends.empty()) return std::nullopt;
  return std::string(t.substr(pos, ends.back() - pos));
}

// data-version\s*=\s*["'](number)
std::optional<std::string> pattern_data_version(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!word_at(t, i, "data-version")) continue;
    std::size_t j = skip_space(t, i + 12);
    if (j >= t.size() || t[j] != '=') continue;
    j = skip_space(t, j + 1);
    if (j >= t.size() || !is_quote(t[j])) continue;
    if (auto v = dotted_at(t, j + 1)) return v;
  }
  return std::nullopt;
}

// (latest[_-]?version|version)["']?\s*[:=]\s*["']?(number)
std::optional<std::string> pattern_version_key(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    std::size_t j = 0;
    if (word_at(t, i, "latest")) {
      std::size_t k = i + 6;
      if (k < t.size() && (t[k] == '_' || t[k] == '-') && word_at(t, k + 1, "version")) {
        j = k + 8;
      } else if (word_at(t, k, "version")) {
        j = k + 7;
      }
    }
    if (j == 0 && word_at(t, i, "version")) j = i + 7;
    if (j == 0) continue;
    if (j < t.size() && is_quote(t[j])) ++j;
    j = skip_space(t, j);
    if (j >= t.size() || (t[j] != ':' && t[j] != '=')) continue;
    j = skip_space(t, j + 1);
    if (j < t.size() && is_quote(t[j])) ++j;
    if (auto v = dotted_at(t, j)) return v;
  }
  return std::nullopt;
}

bool is_line_break(unsigned char c) {
  return c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e);
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// On one line: meridoka[^0-9]{0,16}v?\s*(number). Linear in the line's length: every name
// before the same digit shares that digit and the white space in front of it.
std::optional<std::string> pattern_product_line(std::string_view line) {
  std::size_t d = std::string_view::npos;   // first digit after the current name
  std::size_t ws = 0;                       // where the white space before d begins
  for (std::size_t i = 0; i + 8 <= line.size(); ++i) {
    if (!word_at(line, i, "meridoka")) continue;
    const std::size_t p = i + 8;
    if (d == std::string_view::npos || d < p) {
      d = p;
      while (d < line.size() && !is_digit(static_cast<unsigned char>(line[d]))) ++d;
      if (d >= line.size()) return std::nullopt;  // no digit after it on this line at all
      ws = d;
      while (ws > p && is_space(static_cast<unsigned char>(line[ws - 1]))) --ws;
    }
    // Up to 16 characters, then an optional v, then the white space before the digit.
    const std::size_t end = ws < p ? p : ws;
    if (end - p > 4 * 17) continue;  // surely more than 16 characters
    std::string_view gap = line.substr(p, end - p);
    bool fits = code_points(gap) <= 16;
    if (!fits && !gap.empty() && lower(gap.back()) == 'v') fits = code_points(gap) - 1 <= 16;
    if (!fits) continue;
    if (auto v = dotted_at(line, d)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> pattern_product(std::string_view t) {
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t end = start;
    while (end < t.size() && !is_line_break(static_cast<unsigned char>(t[end]))) ++end;
    if (auto v = pattern_product_line(t.substr(start, end - start))) return v;
    if (end >= t.size()) break;
    // CR LF is one line break.
    start = end + ((t[end] == '\r' && end + 1 < t.size() && t[end + 1] == '\n') ? 2 : 1);
  }
  return std::nullopt;
}

// \bv(number)\b, with a lower-case v only.
std::optional<std::string> pattern_v_word(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != 'v') continue;
    if (i > 0 && is_word(static_cast<unsigned char>(t[i - 1]))) continue;
    auto ends = dotted_ends(t, i + 1);
    // The longest number after which a word boundary holds.
    for (std::size_t k = ends.size(); k-- > 0;) {
      const std::size_t e = ends[k];
      if (e >= t.size() || !is_word(static_cast<unsigned char>(t[e]))) {
        return std::string(t.substr(i + 1, e - i - 1));
      }
    }
  }
  return std::nullopt;
}

// href\s*=\s*["']([^"']*MERIDOKA(Setup)?\.exe[^"']*)["']
std::string pattern_link(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!word_at(t, i, "href")) continue;
    std::size_t j = skip_space(t, i + 4);
    if (j >= t.size() || t[j] != '=') continue;
    j = skip_space(t, j + 1);
    if (j >= t.size() || !is_quote(t[j])) continue;
    const std::size_t v = j + 1;
    std::size_t e = v;
    while (e < t.size() && !is_quote(t[e])) ++e;
    if (e >= t.size()) continue;
    std::string_view value = t.substr(v, e - v);
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (word_at(value, k, "meridoka.exe") || word_at(value, k, "meridokasetup.exe")) {
        return std::string(value);
      }
    }
  }
  return {};
}

}  // namespace

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         (c >= 0x1c && c <= 0x1f);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::strong_ordering VersionTriple::operator<=>(const VersionTriple& o) const {
  for (std::size_t i = 0; i < 3; ++i) {
    if (n[i].size() != o.n[i].size()) return n[i].size() <=> o.n[i].size();
    if (auto c = n[i].compare(o.n[i]); c != 0) return c <=> 0;
  }
  return std::strong_ordering::equal;
}

VersionTriple _ver_tuple(std::string_view s) {
  VersionTriple out;
  std::size_t piece = 0;
  std::size_t i = 0;
  while (piece < 3) {
    std::string digits;
    while (i < s.size() && s[i] != '.' && s[i] != '-') {
      if (is_digit(static_cast<unsigned char>(s[i]))) digits += s[i];
      ++i;
    }
    // Leading zeros do not count ("08" gives 8); a piece without digits is 0.
    const std::size_t nz = digits.find_first_not_of('0');
    if (nz != std::string::npos) out.n[piece] = digits.substr(nz);
    ++piece;
    if (i >= s.size()) break;
    ++i;  // past the separator
  }
  return out;
}

bool version_newer(std::string_view a, std::string_view b) { return _ver_tuple(a) > _ver_tuple(b); }

ParsedVersion _parse_version_page(std::string_view text) {
  ParsedVersion r;
  try {
    if (text.empty()) return r;
    const std::string_view t = trim(text);
    if (t.empty() || t.front() == '{' || t.front() == '[') {
      Json j = Json::parse(t.begin(), t.end(), nullptr, false);
      if (!j.is_discarded() && j.is_object()) {
        const std::string ver(trim(runtime::manifest_text(j, "version")));
        if (!ver.empty()) {
          std::string link = runtime::manifest_text(j, "url");
          if (link.empty()) link = runtime::manifest_text(j, "download");
          r.version = ver;
          r.link = std::string(trim(link));
          return r;
        }
      }
    }
    r.version = pattern_data_version(t);
    if (!r.version) r.version = pattern_version_key(t);
    if (!r.version) r.version = pattern_product(t);
    if (!r.version) r.version = pattern_v_word(t);
    r.link = pattern_link(t);
    return r;
  } catch (...) {
    return ParsedVersion{};
  }
}

}  // namespace meridoka::dialogs
