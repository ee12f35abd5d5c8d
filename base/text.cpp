// Small text helpers.
#include "base/text.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/unicode.h"

namespace meridoka::base {

// Parses numbers and does byte-wise splitting, joining, replacing, lowering and trimming. Both
// parsers first call strip(), so white space beyond ASCII goes too, and they answer nullopt to bad
// input. parse_int() builds an unsigned magnitude and applies sign and range last; parse_float()
// settles the words itself and leaves digits to strtod. split() and replace_all() handle an empty
// search text up front, so their loops always advance.
std::optional<std::int64_t> parse_int(std::string_view text) {
  std::string s = strip(text);
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  std::uint64_t v = 0;
  bool last_digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // An underscore needs a digit on both sides: "1_000" passes, while "_1", "1__0" and "1_" are
      // refused.
      if (!last_digit || i + 1 >= s.size()) return std::nullopt;
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying: up to this bound v * 10 + 9 still fits in 64 bits.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    last_digit = true;
  }
  if (!last_digit) return std::nullopt;
  if (neg) {
    // The negative side reaches one further, so "-9223372036854775808" is accepted; negating in
    // unsigned arithmetic avoids signed overflow.
    if (v > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - v);
  }
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<double> parse_float(std::string_view text) {
  std::string s = strip(text);
  if (s.empty()) return std::nullopt;
  std::string low = ascii_lower(s);
  std::string body = (low[0] == '+' || low[0] == '-') ? low.substr(1) : low;
  if (body == "inf" || body == "infinity" || body == "nan") {
    double v = body == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    return low[0] == '-' ? -v : v;
  }
  // strtod would also take hex floats, so only decimal characters get through to it.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      // The tail is pushed even when empty: "a," split at "," gives "a" and "".
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, p - start));
    start = p + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out += parts[i];
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(from, start);
    if (p == std::string_view::npos) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, p - start));
    out.append(to);
    // Resumes behind the match, so inserted text isn't searched again: "aaa" with "aa" to "a"
    // gives "aa".
    start = p + from.size();
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trimmed(std::string s) {
  auto sp = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && sp(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && sp(s[i])) ++i;
  return s.substr(i);
}

}  // namespace meridoka::base
