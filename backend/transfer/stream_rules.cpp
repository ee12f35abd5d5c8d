/*
 * Works out what a file answer takes from the Range header and the file's name: the bytes to send,
 * the Content-Disposition line and the Content-Type. select_range fits the header to the file's
 * size or marks it unsatisfiable. content_disposition builds its line from the two names
 * download_names makes, one plain ASCII and one percent-encoded. The functions keep no state, so
 * they can be called in any order.
 */
#include "backend/transfer/stream_rules.h"

#include <limits>

#include "backend/store/file_info.h"
#include "backend/pages/links.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/escape.h"

namespace meridoka::transfer {

namespace {

constexpr std::int64_t BIG = std::numeric_limits<std::int64_t>::max();

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of ASCII digits at pos; saturates at BIG. Nothing when there is no digit.
bool read_number(std::string_view s, std::size_t& pos, std::int64_t& value) {
  const std::size_t from = pos;
  value = 0;
  while (pos < s.size() && is_ascii_digit(s[pos])) {
    const int d = s[pos] - '0';
    // Tested before multiplying, since signed overflow is undefined. Once at BIG the value stays
    // there, and the remaining digits are still consumed so that `pos` ends after the number.
    value = value > (BIG - d) / 10 ? BIG : value * 10 + d;
    ++pos;
  }
  return pos > from;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Quote and backslash are refused because the text goes unescaped between quotes in the header. An
// empty string passes.
bool safe_ascii(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// From the last dot of the last "/" segment, case kept; "" when that dot is the segment's
// first or last character or there is none.
std::string suffix_of(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view seg = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = seg.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == seg.size()) return {};
  return std::string(seg.substr(dot));
}

bool page_like(std::string_view type) {
  // Parameters and case go first: "Text/HTML; charset=utf-8" is compared as "text/html".
  std::string t = base::ascii_lower(base::strip(type.substr(0, type.find(';'))));
  auto ends = [&](std::string_view tail) {
    return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
  };
  return t == "text/html" || t == "application/xhtml+xml" || t == "image/svg+xml" ||
         ends("/xml") || ends("+xml") || t == "text/xsl" || t == "application/xslt+xml";
}

}  // namespace

ByteRange select_range(std::string_view header, std::int64_t size) {
  ByteRange r;
  r.start = 0;
  r.end = size - 1;
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return r;
  std::size_t pos = unit.size();
  std::int64_t a = 0;
  std::int64_t b = 0;
  const bool has_a = read_number(header, pos, a);
  // Without the "-" the whole file stands, as for another unit. Text after the first range is not
  // read: "bytes=0-9,20-29" gives 0 to 9.
  if (pos >= header.size() || header[pos] != '-') return r;
  ++pos;
  const bool has_b = read_number(header, pos, b);
  if (has_a) {
    r.start = a;
    if (has_b) r.end = b;
  } else if (has_b) {
    // The last b bytes: "bytes=-500" of 2000 starts at 1500, and of 300 at 0.
    r.start = b >= size ? 0 : size - b;
  }
  // Clipped before the test: of 1000 bytes, "bytes=900-5000" becomes 900 to 999, while
  // "bytes=1000-" is unsatisfiable. So is any range of an empty file, whose end is -1.
  r.end = std::min(r.end, size - 1);
  if (r.start > r.end || r.start >= size) {
    r.kind = ByteRange::unsatisfiable;
    return r;
  }
  r.kind = ByteRange::partial;
  return r;
}

DownloadNames download_names(std::string_view name) {
  std::string clean;
  for (char32_t c : base::to_u32(name)) {
    // A CR or LF kept in the name could end the header line early.
    clean += is_control(c) ? std::string("_") : base::to_utf8(c);
  }
  DownloadNames n;
  if (!clean.empty() && safe_ascii(clean)) {
    // A folder file's name ("album/photo.jpg") is one name to a browser: "/" names no folder.
    n.ascii_fb = base::replace_all(clean, "/", "_");
  } else {
    // "照片.jpg" falls back to "file.jpg", and a suffix that is not plain ASCII to "file"; `fname`
    // still carries the full cleaned name.
    const std::string ext = suffix_of(clean);
    n.ascii_fb = safe_ascii(ext) ? "file" + ext : "file";
  }
  n.fname = base::url_quote(clean);
  return n;
}

std::string content_disposition(bool attachment, std::string_view name) {
  const DownloadNames n = download_names(name);
  std::string out = attachment ? "attachment" : "inline";
  out += "; filename=\"" + n.ascii_fb + "\"; filename*=UTF-8''" + n.fname;
  return out;
}

std::string stream_content_type(std::string_view name, bool attachment, std::string_view ctype_force) {
  if (!ctype_force.empty()) return std::string(ctype_force);
  if (attachment) return "application/octet-stream";
  std::string type = store::mime_of(name);
  // Shown inline under its own type, a received page could run its scripts in the interface's
  // origin, so it is displayed as source text.
  if (page_like(type)) return "text/plain; charset=utf-8";
  return type;
}

}  // namespace meridoka::transfer
