// The pure request-head parser: the bytes a client has sent so far in, the request line and
// header lines out, or why there is no head yet ("need more"), or why there never will be
// ("bad", "too long"). It reads no socket and answers nothing, so it can be tested on tables of
// byte strings and fuzzed. Also the target splitting the routes read (path and query).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridoka::http {

// Header lines in the order they go out (or came in): name, value.
using Headers = std::vector<std::pair<std::string, std::string>>;
// A parsed query: each name with its values in order of appearance.
using Query = std::map<std::string, std::vector<std::string>>;

// The longest line of a head, all lines of a head together (request line, header lines and
// their line ends), and the most header lines after the request line.
inline constexpr std::size_t MAX_LINE = 65536;
inline constexpr std::size_t MAX_HEAD = 65536;
inline constexpr int MAX_HEADERS = 100;

struct RequestHead {
  std::string method;
  std::string target;  // exactly as sent (not percent-decoded)
  int minor = 1;       // 1 for HTTP/1.1 (and later minors), 0 for HTTP/1.0
  Headers headers;     // values trimmed of blanks and tabs; folded lines joined by " "
};

enum class HeadStatus {
  ok,         // head holds the request; consumed bytes belong to it
  need_more,  // no end of head yet and no limit passed: read more and call again
  empty,      // the input starts with two empty lines (one is skipped): the consumed bytes end
              // the connection
  bad,        // not a request head we read: 400 (a malformed line, a name that is no token,
              // control bytes in the target or a value, a version other than HTTP/1.0 and
              // HTTP/1.1, a Content-Length that is not only digits or ones that differ)
  too_long,   // a line longer than MAX_LINE, a head over MAX_HEAD or more than MAX_HEADERS
              // header lines: 431
};

struct HeadResult {
  HeadStatus status = HeadStatus::need_more;
  RequestHead head;
  std::size_t consumed = 0;
};

// Parses the head at the start of `in`. Never throws for any input (bad_alloc aside).
HeadResult parse_request_head(std::string_view in);

// Watches a buffer that grows read by read for the moment its head can be parsed: an empty line
// has arrived (the end of a head, or a leading empty line), or a limit has been passed (a line
// over MAX_LINE, all lines over MAX_HEAD, more header lines than MAX_HEADERS). Each call looks
// only at the bytes added since the last one, so a head sent a byte at a time costs its length,
// not its length squared. Call reset() when the buffer is emptied or its start consumed.
class HeadScan {
 public:
  // Whether parse_request_head(in) may now give more than need_more; `in` is the same buffer as
  // before with bytes appended.
  bool ready(std::string_view in);
  void reset() { *this = HeadScan(); }

 private:
  std::size_t pos_ = 0;         // bytes looked at
  std::size_t line_start_ = 0;  // where the line being read starts
  std::size_t lines_ = 0;       // line ends seen
};

// Header names compared without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b);
// The first value of a header, "" when absent; whether it is present at all.
std::string header_value(const Headers& headers, std::string_view name);
bool has_header(const Headers& headers, std::string_view name);
// Whether any header of that name lists the token (a comma-separated list, tokens compared
// without regard to case): "Connection: keep-alive, Upgrade" lists "upgrade".
bool header_has_token(const Headers& headers, std::string_view name, std::string_view token);

// The path of a target: before "?" or "#", scheme and authority of an absolute-form target
// removed, ";" and what follows it in the last segment removed. Not decoded.
std::string path_of(std::string_view target);
// The query of a target: "+" as a blank, percent escapes decoded, read as UTF-8 (bad bytes
// become U+FFFD); pairs with an empty value are left out.
Query parse_query(std::string_view target);

}  // namespace meridoka::http
