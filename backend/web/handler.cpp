// The request handler's machinery: reading requests off a connection, answers, keep-alive.
#include "backend/web/handler.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>

#include "backend/web/conn.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/wire_json.h"

namespace meridoka::web {

namespace {

// Counted without the newline but with a trailing CR: a line of exactly 65536 bytes passes, one
// more byte gives too_long and a 431.
constexpr std::size_t MAX_LINE = 65536;
// read_head counts raw lines, so a folded continuation line uses up one of the 100 as well.
constexpr int MAX_HEADERS = 100;

// Folds ASCII letters only and ignores the locale; bytes above 0x7F must match exactly.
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

// The names come from fixed English tables because HTTP dates are English whatever the process
// locale; gmtime_r fills a local struct, so connections on several threads do not share a buffer.
std::string http_date() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm g{};
  ::gmtime_r(&t, &g);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[g.tm_wday % 7], g.tm_mday,
                months[g.tm_mon % 12], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

// The -1 lets unquote_plus tell a broken escape from a digit of value 0.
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
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it, as in "100%",
      // "%4" or "%zz", fails the test above and is kept literally.
      out.push_back(char(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Repair runs after all escapes are decoded, so a character spread over several of them, such as
  // "%C3%A9", is whole before it is checked.
  return base::fix_utf8(out);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

// ---- target splitting ---------------------------------------------------------------------

std::string App::path_of(std::string_view url) {
  // Scheme, then authority, as the generic URI syntax reads them.
  auto colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
    bool all = true;
    for (std::size_t i = 0; i < colon; ++i) all = all && is_scheme_char(url[i]);
    if (all) url.remove_prefix(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    // The search starts behind the two slashes: "//host:80/a?x" becomes "/a?x". An authority with
    // nothing after it leaves an empty path.
    auto end = url.find_first_of("/?#", 2);
    url = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  }
  auto cut = url.find_first_of("?#");
  std::string_view p = url.substr(0, cut);
  // Parameters are cut from the last segment only: "/a;1/b;v=2" becomes "/a;1/b". Percent escapes
  // stay encoded in the result.
  auto slash = p.rfind('/');
  auto semi = p.find(';', slash == std::string_view::npos ? 0 : slash);
  if (semi != std::string_view::npos) p = p.substr(0, semi);
  return std::string(p);
}

// Repeated names collect their values in order, and pieces without a value are dropped:
// "a=1&a=2&b=&c" yields only a with "1" and "2". The split comes before the decoding, so an
// escaped "%26" or "%3D" stays part of its value.
Query App::parse_query(std::string_view url) {
  Query q;
  auto hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  auto qm = url.find('?');
  if (qm == std::string_view::npos) return q;
  std::string_view rest = url.substr(qm + 1);
  while (true) {
    auto amp = rest.find('&');
    // For the last piece amp is npos, and substr then takes everything that is left.
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && eq + 1 < piece.size()) {
      q[unquote_plus(piece.substr(0, eq))].push_back(unquote_plus(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

// ---- construction and request state --------------------------------------------------------

App::App(Conn& conn, std::string peer_ip, int peer_port, const Methods& methods)
    : conn_(conn), peer_ip_(std::move(peer_ip)), peer_port_(peer_port), methods_(methods) {}

bool App::is_tls() const { return conn_.is_tls(); }

// Returns the first value of a repeated name, or an empty string when the name is absent.
std::string App::q1(std::string_view key) const {
  auto it = query_.find(std::string(key));
  if (it == query_.end() || it->second.empty()) return {};
  return it->second.front();
}

// The first header of that name in arrival order wins. An empty result can mean absent or blank;
// has_header tells the two apart.
std::string App::header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (iequals(k, name)) return v;
  return {};
}

bool App::has_header(std::string_view name) const {
  for (const auto& kv : headers_)
    if (iequals(kv.first, name)) return true;
  return false;
}

// inbuf_ must not be cleared here: it may already hold the start of the next request, read
// together with the previous one.
void App::reset_request() {
  method_.clear();
  target_.clear();
  path_.clear();
  query_.clear();
  headers_.clear();
  minor_ = 1;
  clen_.reset();
  has_te_ = false;
  body_left_ = 0;
  expect_continue_ = false;
  continue_sent_ = false;
  answered_ = false;
  timeout_ = 0;
  write_errno_ = 0;
}

// Appends up to 16384 bytes to inbuf_. A false result covers both the end of the stream and a
// failed read, and leaves inbuf_ unchanged.
bool App::fill(int timeout_ms) {
  char buf[16384];
  long n = conn_.read_some(buf, sizeof buf, timeout_ms);
  if (n <= 0) return false;
  inbuf_.append(buf, std::size_t(n));
  return true;
}

// Fills the request fields from one head. serve ends the connection silently on eof, answers 400
// on bad and 431 on too_long. On ok, inbuf_ begins with the first byte after the blank line, which
// read_body relies on.
App::ReadHead App::read_head() {
  // Collect lines until the empty line that ends the headers.
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (true) {
    auto nl = inbuf_.find('\n', pos);
    if (nl == std::string::npos) {
      // An unfinished line is measured before more is read, so input without a newline cannot grow
      // inbuf_ past about 65536 + 16384 bytes beyond pos.
      if (inbuf_.size() - pos > MAX_LINE) return ReadHead::too_long;
      // A close before any byte is a normal end between requests; a close in the middle of a head
      // is a bad request.
      if (!fill(-1)) return (inbuf_.empty() && lines.empty()) ? ReadHead::eof : ReadHead::bad;
      continue;
    }
    if (nl - pos > MAX_LINE) return ReadHead::too_long;
    std::string line = inbuf_.substr(pos, nl - pos);
    // Lines may end in CRLF or in a bare LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = nl + 1;
    if (lines.empty() && line.empty()) {
      // An empty request line: nothing to answer.
      inbuf_.erase(0, pos);
      return ReadHead::eof;
    }
    if (line.empty()) break;
    lines.push_back(std::move(line));
    // The request line is in the list too, hence the + 1: 101 lines pass, the 102nd is refused.
    if (lines.size() > std::size_t(MAX_HEADERS) + 1) return ReadHead::too_long;
  }
  inbuf_.erase(0, pos);

  // Request line: method, target, version.
  auto words = base::split(lines[0], " ");
  // Empty pieces are skipped, so extra blanks between the words do no harm, but exactly three
  // words must remain.
  std::vector<std::string> w;
  for (auto& x : words)
    if (!x.empty()) w.push_back(x);
  if (w.size() != 3) return ReadHead::bad;
  const std::string& ver = w[2];
  if (ver.rfind("HTTP/", 0) != 0) return ReadHead::bad;
  // The search starts behind "HTTP/", which is 5 characters: in "HTTP/1.1" the dot is at index 6,
  // giving "1" for both major and minor.
  auto dot = ver.find('.', 5);
  if (dot == std::string::npos) return ReadHead::bad;
  auto major = base::parse_int(ver.substr(5, dot - 5));
  auto minor = base::parse_int(ver.substr(dot + 1));
  if (!major || !minor || *major != 1 || *minor < 0) return ReadHead::bad;
  method_ = w[0];
  target_ = w[1];
  // Any later minor version is treated as 1, so "HTTP/1.7" behaves like 1.1.
  minor_ = *minor >= 1 ? 1 : 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // A line starting with a blank or tab continues the header before it: "X: a" followed by "  b"
    // gives "a b".
    if ((l[0] == ' ' || l[0] == '\t') && !headers_.empty()) {
      headers_.back().second += " " + base::strip(l);
      continue;
    }
    auto colon = l.find(':');
    if (colon == std::string::npos || colon == 0) return ReadHead::bad;
    std::string name = l.substr(0, colon);
    std::string value = l.substr(colon + 1);
    std::size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? std::string() : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    headers_.emplace_back(std::move(name), std::move(value));
  }
  path_ = path_of(target_);
  query_ = parse_query(target_);
  has_te_ = has_header("Transfer-Encoding");
  // If the length does not parse, clen_ stays empty while the header is present; serve recognises
  // that pair and closes instead of reusing the connection.
  if (has_header("Content-Length")) {
    clen_ = base::parse_int(header("Content-Length"));
  }
  // Transfer-Encoding overrides Content-Length. Chunks are not decoded here, so body_left_ stays
  // 0, read_body yields nothing and serve closes after the answer.
  body_left_ = (!has_te_ && clen_ && *clen_ > 0) ? *clen_ : 0;
  expect_continue_ = minor_ >= 1 && iequals(header("Expect"), "100-continue");
  return ReadHead::ok;
}

// ---- serving ---------------------------------------------------------------------------

void App::answer_platform_error(int code) {
  std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error response</title></head>"
                     "<body><h1>Error response</h1><p>Error code: " +
                     std::to_string(code) + "</p><p>" + reason_phrase(code) + "</p></body></html>\n";
  std::string head = status_head(code);
  head += "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n";
  // A HEAD answer keeps the Content-Length of the page but must not carry the page itself.
  if (method_ != "HEAD") head += body;
  // After a refused head the start of the next request is unknown, so the connection cannot be
  // reused.
  close_connection = true;
  try {
    write_raw(head);
  } catch (...) {
  }
}

void App::dispatch() {
  void (*fn)(App&) = nullptr;
  if (method_ == "GET") fn = methods_.get;
  else if (method_ == "POST") fn = methods_.post;
  else if (method_ == "PUT") fn = methods_.put;
  else if (method_ == "DELETE") fn = methods_.del;
  // HEAD and other unlisted methods land here, and so does a listed method whose table entry is
  // null.
  if (!fn) {
    answer_platform_error(501);
    return;
  }
  fn(*this);
}

// Runs the whole life of one connection: reset, read a head, dispatch, then decide on reuse. Being
// noexcept, it has to catch everything itself; an escaping exception would end the process.
void App::serve() noexcept {
  try {
    while (true) {
      reset_request();
      close_connection = false;
      ReadHead r = read_head();
      if (r == ReadHead::eof) return;
      if (r == ReadHead::too_long) {
        answer_platform_error(431);
        return;
      }
      if (r == ReadHead::bad) {
        answer_platform_error(400);
        return;
      }
      // HTTP/1.1 keeps the connection by default, 1.0 does not. A Connection header changes this
      // only when its whole value is "close" or "keep-alive".
      bool keep = minor_ >= 1;
      std::string conn_hdr = header("Connection");
      if (iequals(conn_hdr, "close")) keep = false;
      else if (iequals(conn_hdr, "keep-alive")) keep = true;

      dispatch();

      // answered_ is still false if the handler wrote nothing; closing then spares the client a
      // wait for an answer that will not come.
      if (close_connection || !keep || !answered_) return;
      // A body left unread, or one whose end we cannot know, must never be read as the next
      // request.
      if (has_te_ || body_left_ > 0 || (has_header("Content-Length") && !clen_)) return;
    }
  } catch (const ConnectionLost&) {
  } catch (const std::exception& e) {
    // A lost connection is caught above without a log entry; other standard exceptions are logged
    // with the peer's address, and the connection ends.
    std::fprintf(stderr, "----------------------------------------\nException occurred during processing of "
                         "request from ('%s', %d)\n%s\n----------------------------------------\n",
                 peer_ip_.c_str(), peer_port_, e.what());
  } catch (...) {
  }
}

// ---- answers ----------------------------------------------------------------------------

const char* App::reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// Ends after the Date line without the blank line, so callers append their own headers and the
// closing "\r\n". A code unknown to reason_phrase gets an empty reason.
std::string App::status_head(int code) {
  std::string h = "HTTP/1.1 " + std::to_string(code) + " " + reason_phrase(code) + "\r\n";
  h += std::string("Server: ") + SERVER_VERSION + " " + SERVER_PRODUCT + "\r\n";
  h += "Date: " + http_date() + "\r\n";
  return h;
}

void App::write_raw(std::string_view bytes) {
  // Set before writing, so even a failed write counts as an answer begun.
  answered_ = true;
  if (bytes.empty()) return;
  if (!conn_.write_all(bytes.data(), bytes.size())) {
    // errno has to be saved at once, since later calls may overwrite it; _send reads write_errno_
    // to judge the failure.
    write_errno_ = errno;
    close_connection = true;
    throw ConnectionLost("write failed");
  }
}

// Returns the bytes sent, which is less than count if send_file reports 0 first. A caller that has
// announced a length must compare the two.
std::int64_t App::send_file_part(int fd, std::int64_t offset, std::size_t count) {
  answered_ = true;
  std::int64_t sent = 0;
  while (std::size_t(sent) < count) {
    // One call may send only a part; the next starts at offset + sent and asks for the rest.
    long n = conn_.send_file(fd, offset + sent, count - std::size_t(sent));
    if (n < 0) {
      write_errno_ = errno;
      close_connection = true;
      throw ConnectionLost("send failed");
    }
    if (n == 0) break;
    sent += n;
  }
  return sent;
}

void App::_send(int code, std::string_view body, std::string_view ctype, const Headers* extra) {
  std::string h = status_head(code);
  h += "Content-Type: " + std::string(ctype) + "\r\n";
  h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // "no-store" holds unless extra names a Cache-Control; its first entry, matched with exact case,
  // replaces the default.
  std::string cache = "no-store";
  if (extra)
    for (const auto& [k, v] : *extra)
      if (k == "Cache-Control") {
        cache = v;
        break;
      }
  h += "Cache-Control: " + cache + "\r\n";
  if (extra) {
    bool cache_seen = false;
    for (const auto& [k, v] : *extra) {
      // That first entry has been written above, so it is skipped here to avoid a double header.
      if (k == "Cache-Control" && !cache_seen) {
        cache_seen = true;
        continue;
      }
      h += k + ": " + v + "\r\n";
    }
  }
  for (const auto& [k, v] : hdr_) h += k + ": " + v + "\r\n";
  h += "\r\n";
  write_raw(h);
  // A client that goes away during the body is ordinary: EPIPE and ECONNRESET are dropped, and
  // write_raw has already set close_connection, so serve still stops. Failures while sending the
  // head, or with another errno, go up to the caller.
  try {
    write_raw(body);
  } catch (const ConnectionLost&) {
    if (write_errno_ != EPIPE && write_errno_ != ECONNRESET) throw;
  }
}

void App::_json(const Json& obj, int code) {
  _send(code, base::wire_dump(obj), "application/json; charset=utf-8");
}

void App::_err(int code, std::string_view msg) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = std::string(msg);
  _json(r, code);
}

// Keeps one value per name, compared with exact case; setting a name again replaces the earlier
// value. _send writes these after the extra headers.
void App::_hset(std::string_view k, std::string_view v) {
  for (auto& kv : hdr_)
    if (kv.first == k) {
      kv.second = std::string(v);
      return;
    }
  hdr_.emplace_back(std::string(k), std::string(v));
}

// ---- the body ----------------------------------------------------------------------------

std::int64_t App::read_body(char* buf, std::size_t n) {
  // Results: above 0 is the number of bytes stored in buf, 0 is the end of the body, -1 is a
  // failure that also closes the connection.
  if (body_left_ <= 0 || n == 0) return 0;
  // The interim answer goes out once, at the first read, so a handler that refuses without reading
  // never invites the upload.
  if (expect_continue_ && !continue_sent_) {
    continue_sent_ = true;
    if (!conn_.write_all("HTTP/1.1 100 Continue\r\n\r\n", 25)) {
      close_connection = true;
      return -1;
    }
  }
  // Capped at body_left_ so that bytes of a following request stay in inbuf_ for read_head.
  std::size_t want = std::min<std::size_t>(n, std::size_t(body_left_));
  // read_head may have read past the headers, so buffered bytes come first; reading the connection
  // before them would mix up the order.
  if (!inbuf_.empty()) {
    std::size_t k = std::min(want, inbuf_.size());
    inbuf_.copy(buf, k);
    inbuf_.erase(0, k);
    body_left_ -= std::int64_t(k);
    return std::int64_t(k);
  }
  // timeout_ is in seconds: 1.5 becomes 1500 ms, and 0 or less passes -1.
  int ms = timeout_ > 0 ? int(timeout_ * 1000) : -1;
  long got = conn_.read_some(buf, want, ms);
  // A stream that ends before the declared length is a failure, not the end of the body.
  if (got <= 0) {
    close_connection = true;
    return -1;
  }
  body_left_ -= got;
  return got;
}

void App::_drain_req(std::int64_t cap) {
  // The cap is compared with the declared length, not with what is left: with a cap of 65536, a
  // body of 70000 is not read at all and the connection is marked to close.
  std::int64_t n = clen_ ? *clen_ : 0;
  if (n > cap) {
    close_connection = true;
    return;
  }
  double saved = timeout_;
  // The 20 seconds apply to each read, not to the whole body. The handler's own timeout is put
  // back at the end.
  timeout_ = 20;
  std::string buf(262144, '\0');
  while (body_left_ > 0) {
    if (read_body(buf.data(), buf.size()) <= 0) {
      close_connection = true;
      break;
    }
  }
  timeout_ = saved;
}

}  // namespace meridoka::web
