// The request-head parser and the target splitting.
#include "backend/http/request_head.h"

#include <optional>

#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::http {

namespace {

// Value of a hex digit, 'b' or 'B' giving 11, and -1 for anything else, which unquote_plus takes
// as "not an escape".
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a blank, percent escapes as bytes, the result read as UTF-8 (bad bytes become U+FFFD).
std::string unquote_plus(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The bound i + 2 < s.size() in the escape test keeps both digit reads inside s, so a cut-off
  // "%4" at the end is copied as it stands, as is "%zz".
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Skipping both digits means output is not decoded
      // again: "%2541" becomes "%41".
      out.push_back(char(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Repaired only once all bytes are out, since one character may span several escapes, such as
  // "%C3%A9".
  return base::fix_utf8(out);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// A field name is a token.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~': return true;
    default: return false;
  }
}

// Control bytes: every byte below 0x20 and DEL. Field values may hold tabs.
bool is_ctl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool clean_value(std::string_view v) {
  for (unsigned char c : v)
    if (is_ctl(c) && c != '\t') return false;
  return true;
}

// Content-Length lines that cannot frame a body: a value that is not only digits ("+5", "5 abc",
// "-1", "5, 5", empty), one too large to count, or values that differ.
bool framing_ok(const Headers& headers) {
  std::optional<long long> seen;
  for (const auto& [k, v] : headers) {
    if (!iequals(k, "Content-Length")) continue;
    // Digits are checked first, so it does not matter whether parse_int would take a sign or
    // blanks.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return false;
    auto n = base::parse_int(v);
    if (!n || *n < 0) return false;
    if (seen && *seen != *n) return false;
    seen = *n;
  }
  return true;
}

HeadResult refused(HeadStatus s) {
  HeadResult r;
  r.status = s;
  return r;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty result may also be a header sent with an empty value; has_header tells the two apart.
std::string header_value(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& kv : headers)
    if (iequals(kv.first, name)) return true;
  return false;
}

// Works in two passes: the first cuts the input into lines and applies the size limits, the second
// reads them once the ending empty line is found. Nothing is kept between calls, so each starts
// again at byte 0.
HeadResult parse_request_head(std::string_view in) {
  // Lines up to the empty line that ends the head.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  bool skipped_blank = false;
  while (true) {
    auto nl = in.find('\n', pos);
    if (nl == std::string_view::npos) {
      // An unfinished line is measured too, so a client that never sends a line end is refused
      // instead of being asked for more without limit.
      if (in.size() - pos > MAX_LINE || in.size() > MAX_HEAD) return refused(HeadStatus::too_long);
      return refused(HeadStatus::need_more);
    }
    // The line count leaves out the '\n' but the head count includes it: a first line of 65536
    // bytes is within MAX_LINE but, at 65537 with its line end, over MAX_HEAD.
    if (nl - pos > MAX_LINE || nl + 1 > MAX_HEAD) return refused(HeadStatus::too_long);
    std::string_view line = in.substr(pos, nl - pos);
    // Both "\r\n" and a bare "\n" end a line; any further '\r' stays and fails the checks below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (lines.empty() && line.empty()) {
      // One empty line before a request line is skipped (a client's stray CRLF after a body);
      // a second one ends the connection.
      if (!skipped_blank) {
        skipped_blank = true;
        continue;
      }
      HeadResult r;
      r.status = HeadStatus::empty;
      r.consumed = pos;
      return r;
    }
    if (line.empty()) break;
    lines.push_back(line);
    // The extra one is the request line, so 101 lines pass; folded lines count as well.
    if (lines.size() > std::size_t(MAX_HEADERS) + 1) return refused(HeadStatus::too_long);
  }

  HeadResult r;
  r.consumed = pos;
  // Request line: method, target, version, separated by runs of blanks.
  std::vector<std::string> w;
  for (auto& x : base::split(lines[0], " "))
    if (!x.empty()) w.push_back(std::move(x));
  if (w.size() != 3) return refused(HeadStatus::bad);
  // The version is "HTTP/1.0" or "HTTP/1.1", byte for byte.
  const std::string& ver = w[2];
  if (ver != "HTTP/1.0" && ver != "HTTP/1.1") return refused(HeadStatus::bad);
  const int minor = ver.back() - '0';
  for (unsigned char c : w[1])
    if (is_ctl(c)) return refused(HeadStatus::bad);
  for (unsigned char c : w[0])
    if (!is_tchar(c)) return refused(HeadStatus::bad);
  r.head.method = std::move(w[0]);
  r.head.target = std::move(w[1]);
  r.head.minor = minor;
  Headers& headers = r.head.headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    // l[0] exists because empty lines are never stored. A folded line straight after the request
    // line has nothing to join and falls through, where it is refused for want of a token name.
    if ((l[0] == ' ' || l[0] == '\t') && !headers.empty()) {
      if (!clean_value(l)) return refused(HeadStatus::bad);
      headers.back().second += " " + base::strip(l);
      continue;
    }
    auto colon = l.find(':');
    if (colon == std::string_view::npos || colon == 0) return refused(HeadStatus::bad);
    // The name is a token: no white space before the colon, no control bytes.
    for (unsigned char c : l.substr(0, colon))
      if (!is_tchar(c)) return refused(HeadStatus::bad);
    if (!clean_value(l.substr(colon + 1))) return refused(HeadStatus::bad);
    std::string name(l.substr(0, colon));
    std::string_view value = l.substr(colon + 1);
    std::size_t b = value.find_first_not_of(" \t");
    value = b == std::string_view::npos ? std::string_view() : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(std::move(name), std::string(value));
  }
  // Checked after the loop, since a folded line can still change a value: "5" continued by "0" is
  // "5 0" and is refused.
  if (!framing_ok(headers)) return refused(HeadStatus::bad);
  r.status = HeadStatus::ok;
  return r;
}

bool HeadScan::ready(std::string_view in) {
  while (pos_ < in.size()) {
    // Moved past the byte before anything returns, so the next call goes on with the byte after
    // it.
    const std::size_t at = pos_++;
    if (in[at] != '\n') continue;
    std::size_t len = at - line_start_;
    if (len > 0 && in[at - 1] == '\r') --len;
    // Same limits as the parser's, but a skipped leading empty line counts here too, so true can
    // come a little early; the parser then just answers need_more.
    const bool over = at - line_start_ > MAX_LINE || ++lines_ > std::size_t(MAX_HEADERS) + 1;
    line_start_ = pos_;
    if (len == 0 || over) return true;
  }
  return in.size() - line_start_ > MAX_LINE || in.size() > MAX_HEAD;
}

bool header_has_token(const Headers& headers, std::string_view name, std::string_view token) {
  for (const auto& [k, v] : headers) {
    if (!iequals(k, name)) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view t = rest.substr(0, comma);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (iequals(t, token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::string path_of(std::string_view url) {
  // Scheme, then authority, as the generic URI syntax reads them.
  auto colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
    bool all = true;
    for (std::size_t i = 0; i < colon; ++i) all = all && is_scheme_char(url[i]);
    if (all) url.remove_prefix(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    auto end = url.find_first_of("/?#", 2);
    url = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  }
  auto cut = url.find_first_of("?#");
  std::string_view p = url.substr(0, cut);
  auto slash = p.rfind('/');
  // Searching from the last slash leaves a ';' in earlier segments alone: "/a;x/b" comes back
  // unchanged.
  auto semi = p.find(';', slash == std::string_view::npos ? 0 : slash);
  if (semi != std::string_view::npos) p = p.substr(0, semi);
  return std::string(p);
}

Query parse_query(std::string_view url) {
  Query q;
  auto hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  auto qm = url.find('?');
  if (qm == std::string_view::npos) return q;
  std::string_view rest = url.substr(qm + 1);
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    // Pieces are cut before decoding, so an escaped "%26" stays inside its value. "a=1&b&c=&a=2+3"
    // gives a the values "1" and "2 3", while b and c are dropped.
    if (eq != std::string_view::npos && eq + 1 < piece.size()) {
      q[unquote_plus(piece.substr(0, eq))].push_back(unquote_plus(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

}  // namespace meridoka::http
