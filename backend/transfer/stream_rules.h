// The rules of a file answer that need no connection: the byte range asked for, the names in
// Content-Disposition, the content type, and when a stream counts as a delivery.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace meridoka::transfer {

struct ByteRange {
  enum Kind { whole, partial, unsatisfiable } kind = whole;
  std::int64_t start = 0;
  std::int64_t end = -1;  // inclusive; -1 for an empty file sent whole
  [[nodiscard]] std::int64_t length() const { return end - start + 1; }
};

// The first range of a "Range" value ("bytes=A-B", "bytes=A-", "bytes=-N", "bytes=-"),
// matched at the value's start; anything else means the whole file. Numbers too large for a
// machine integer keep their meaning (beyond any file).
ByteRange select_range(std::string_view range_header, std::int64_t size);

struct DownloadNames {
  std::string ascii_fb;  // printable ASCII without '"', '\' or '/'
  std::string fname;     // percent-encoded UTF-8 for filename*
};

// The name with control characters replaced by "_", its ASCII fallback and its encoded form.
DownloadNames download_names(std::string_view name);

// "attachment" or "inline", then the fallback and the encoded name.
std::string content_disposition(bool attachment, std::string_view name);

// application/octet-stream for a download; otherwise the name's type, where every type that
// a browser could run as a page (HTML, XHTML, SVG, any XML, XSLT) becomes plain text.
// A non-empty ctype_force wins.
std::string stream_content_type(std::string_view name, bool attachment, std::string_view ctype_force);

}  // namespace meridoka::transfer
