// One exchange: reading a request's head and body off the connection, and its answer.
#include "backend/http/exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "backend/http/conn.h"
#include "backend/http/limits.h"
#include "backend/http/places.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/wire_json.h"

namespace meridoka::http {

namespace {

// Turns the bytes of a connection into requests and writes their answers. next_request collects
// bytes in inbuf_ until a head parses, then sets the body's bounds; read_body hands out what
// inbuf_ still holds before it reads the connection. Answers leave through write_raw or
// send_file_part, which throw ConnectionLost on failure. close_connection, answered_ and the
// unread body together settle whether may_read_next allows another request.
std::string http_date() {
  // HTTP dates need these English names in every locale.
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

}  // namespace

// ---- construction and request state --------------------------------------------------------

Exchange::Exchange(Conn& conn, std::string peer_ip, int peer_port)
    : conn_(conn), peer_ip_(std::move(peer_ip)), peer_port_(peer_port) {}

int Exchange::socket_fd() const { return conn_.fd(); }

bool Exchange::is_tls() const { return conn_.is_tls(); }

// A missing key and an empty first value both give an empty string, so the caller cannot tell them
// apart.
std::string Exchange::q1(std::string_view key) const {
  auto it = query_.find(std::string(key));
  if (it == query_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::string Exchange::header(std::string_view name) const { return header_value(head_.headers, name); }

bool Exchange::has_header(std::string_view name) const { return http::has_header(head_.headers, name); }

// Clears what belongs to one request. inbuf_ is left alone, since it may already hold the start of
// the next one.
void Exchange::reset_request() {
  head_ = RequestHead{};
  path_.clear();
  query_.clear();
  clen_.reset();
  has_te_ = false;
  body_left_ = 0;
  expect_continue_ = false;
  continue_sent_ = false;
  answered_ = false;
  timeout_ = 0;
  pace_grace_ms_ = BODY_GRACE_MS;
  pace_rate_ = BODY_SLOW_RATE;
  body_start_.reset();
  body_got_ = 0;
  body_timed_out_ = false;
  paired_ = false;
  write_errno_ = 0;
  gate_notes_.caller_known = false;
  gate_notes_.id_held = false;
}

bool Exchange::fill(int timeout_ms) {
  char buf[16384];
  long n = conn_.read_some(buf, sizeof buf, timeout_ms);
  // End of input sets no errno; clearing it keeps an old ETIMEDOUT from passing for a time limit
  // in next_request.
  if (n == 0) errno = 0;
  if (n <= 0) return false;
  inbuf_.append(buf, std::size_t(n));
  return true;
}

NextRequest Exchange::next_request() {
  reset_request();
  close_connection = false;
  // An idle connection may wait IDLE_TIMEOUT_MS for its next request; once a byte of it is
  // there, the whole head must follow within HEAD_DEADLINE_MS.
  using Clock = std::chrono::steady_clock;
  // Set once and never moved, so a client that sends its head byte by byte gains no time. Bytes
  // left over from the request before start it at once.
  std::optional<Clock::time_point> head_due;
  HeadResult r;
  // The bytes already there (a pipelined request) are looked at once; later reads only their own.
  HeadScan scan;
  while (true) {
    if (scan.ready(inbuf_)) {
      r = parse_request_head(inbuf_);
      if (r.status != HeadStatus::need_more) break;
    }
    if (!inbuf_.empty() && !head_due) head_due = Clock::now() + std::chrono::milliseconds(HEAD_DEADLINE_MS);
    int wait_ms = IDLE_TIMEOUT_MS;
    if (head_due) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*head_due - Clock::now()).count();
      if (left <= 0) return NextRequest::timed_out;
      wait_ms = int(left);
    }
    if (!fill(wait_ms)) {
      // With no byte of a request read, a close, a failure and an idle timeout all count as a
      // quiet end. After a partial head, only a time limit gives timed_out; the rest is bad.
      if (inbuf_.empty()) return NextRequest::none;
      return errno == ETIMEDOUT ? NextRequest::timed_out : NextRequest::bad;
    }
  }
  switch (r.status) {
    case HeadStatus::empty:
      inbuf_.erase(0, r.consumed);
      return NextRequest::none;
    case HeadStatus::bad: return NextRequest::bad;
    case HeadStatus::too_long: return NextRequest::too_long;
    default: break;
  }
  // Only the head is removed: what follows in inbuf_ is the start of the body or the next request.
  inbuf_.erase(0, r.consumed);
  head_ = std::move(r.head);
  path_ = path_of(head_.target);
  query_ = parse_query(head_.target);
  has_te_ = has_header("Transfer-Encoding");
  if (has_header("Content-Length")) {
    // A value that gives no number leaves clen_ unset while the header stays in head_. That pair
    // marks a body whose end is unknown.
    clen_ = base::parse_int(header("Content-Length"));
  }
  // With Transfer-Encoding the count stays 0 even beside a Content-Length, so read_body returns 0
  // and the connection is not reused.
  body_left_ = (!has_te_ && clen_ && *clen_ > 0) ? *clen_ : 0;
  expect_continue_ = head_.minor >= 1 && iequals(header("Expect"), "100-continue");
  return NextRequest::ready;
}

bool Exchange::keep_alive_requested() const {
  // Connection is a list of tokens: "close" anywhere in it wins.
  if (header_has_token(head_.headers, "Connection", "close")) return false;
  if (header_has_token(head_.headers, "Connection", "keep-alive")) return true;
  // With neither token the version decides: HTTP/1.1 stays open, HTTP/1.0 closes.
  return head_.minor >= 1;
}

bool Exchange::may_read_next(bool keep) const {
  // A handler that wrote nothing also ends the connection; otherwise the client would take the
  // next answer for this one.
  if (close_connection || !keep || !answered_) return false;
  // A body left unread, or one whose end we cannot know, must never be read as the next
  // request.
  return !(has_te_ || body_left_ > 0 || (has_header("Content-Length") && !clen_));
}

// ---- the listener's own error page ----------------------------------------------------

void Exchange::answer_platform_error(int code) {
  std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error response</title></head>"
                     "<body><h1>Error response</h1><p>Error code: " +
                     std::to_string(code) + "</p><p>" + reason_phrase(code) + "</p></body></html>\n";
  std::string head = status_head(code);
  head += "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n";
  // A HEAD answer carries the length of the page but not the page. When no head was parsed the
  // method is empty, so the page is sent.
  if (head_.method != "HEAD") head += body;
  close_connection = true;
  try {
    write_raw(head);
  } catch (...) {
    // The client is gone before it read the refusal: the connection closes either way.
  }
}

// ---- answers ----------------------------------------------------------------------------

const char* Exchange::reason_phrase(int code) {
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
    case 507: return "Insufficient Storage";
    default: return "";
  }
}

// The head is left open: the caller adds its own fields and the blank line that ends them.
std::string Exchange::status_head(int code) {
  std::string h = "HTTP/1.1 " + std::to_string(code) + " " + reason_phrase(code) + "\r\n";
  h += std::string("Server: ") + SERVER_VERSION + " " + SERVER_PRODUCT + "\r\n";
  h += "Date: " + http_date() + "\r\n";
  return h;
}

void Exchange::write_raw(std::string_view bytes) {
  // Set before the write, so an answer that fails halfway still counts as begun.
  answered_ = true;
  if (bytes.empty()) return;
  if (!conn_.write_all(bytes.data(), bytes.size())) {
    // errno is saved first, before later calls can change it; _send reads write_errno_ to judge
    // the failure.
    write_errno_ = errno;
    close_connection = true;
    throw ConnectionLost("write failed");
  }
}

std::int64_t Exchange::send_file_part(int fd, std::int64_t offset, std::size_t count) {
  answered_ = true;
  std::int64_t sent = 0;
  // One call may send less than asked, so each round goes on from offset + sent. A result below
  // count means the file ended early.
  while (std::size_t(sent) < count) {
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

void Exchange::_send(int code, std::string_view body, std::string_view ctype, const Headers* extra) {
  std::string h = status_head(code);
  h += "Content-Type: " + std::string(ctype) + "\r\n";
  h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Answers are not cached unless extra names a Cache-Control; its first one replaces this
  // default.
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
      // Skips just the entry already written above; a second Cache-Control in extra goes out as an
      // ordinary line.
      if (k == "Cache-Control" && !cache_seen) {
        cache_seen = true;
        continue;
      }
      h += k + ": " + v + "\r\n";
    }
  }
  for (const auto& [k, v] : hdr_) h += k + ": " + v + "\r\n";
  h += "\r\n";
  // A small answer goes out in one piece (one segment on the wire, one wake-up of the reader).
  constexpr std::size_t kOneWrite = 64 * 1024;
  // A body of 65536 bytes is joined to the head; one of 65537 is written separately, which avoids
  // copying it.
  const bool together = body.size() <= kOneWrite;
  if (together) h += body;
  write_raw(h);
  if (together) return;
  try {
    write_raw(body);
  } catch (const ConnectionLost&) {
    // A client that hangs up during a large body is no error for the caller. write_raw has already
    // set close_connection, so the loop still ends.
    if (write_errno_ != EPIPE && write_errno_ != ECONNRESET) throw;
  }
}

void Exchange::_json(const Json& obj, int code) {
  _send(code, base::wire_dump(obj), "application/json; charset=utf-8");
}

void Exchange::_err(int code, std::string_view msg) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = std::string(msg);
  _json(r, code);
}

// Replaces the value of a name already set, or else appends it. Names are compared with case.
void Exchange::_hset(std::string_view k, std::string_view v) {
  for (auto& kv : hdr_)
    if (kv.first == k) {
      kv.second = std::string(v);
      return;
    }
  hdr_.emplace_back(std::string(k), std::string(v));
}

// ---- the body ----------------------------------------------------------------------------

std::int64_t Exchange::read_body(char* buf, std::size_t n) {
  // 0 means that nothing is left to read; a body cut short gives -1 instead.
  if (body_left_ <= 0 || n == 0) return 0;
  // The client is invited to send its body only when a handler first asks for it, so a request
  // refused unread never gets the 100. The flag is set first, so it goes out once.
  if (expect_continue_ && !continue_sent_) {
    continue_sent_ = true;
    if (!conn_.write_all("HTTP/1.1 100 Continue\r\n\r\n", 25)) {
      close_connection = true;
      return -1;
    }
  }
  // Never asks for more than the body has left, so bytes of a following request are not handed out
  // as body.
  std::size_t want = std::min<std::size_t>(n, std::size_t(body_left_));
  using Clock = std::chrono::steady_clock;
  // The body's clock starts at the first read, not when the head arrived.
  if (!body_start_) body_start_ = Clock::now();
  if (!inbuf_.empty()) {
    std::size_t k = std::min(want, inbuf_.size());
    inbuf_.copy(buf, k);
    inbuf_.erase(0, k);
    body_left_ -= std::int64_t(k);
    body_got_ += std::int64_t(k);
    return std::int64_t(k);
  }
  int ms = timeout_ > 0 ? int(timeout_ * 1000) : BODY_READ_TIMEOUT_MS;
  // The whole body is due by its deadline, which its declared length sets.
  if (pace_rate_ > 0 && clen_) {
    // With a grace of 5000 ms and a rate of 1000 bytes a second, for example, a body of 20000
    // bytes would be due 25000 ms after the first read.
    const double due_ms = pace_grace_ms_ + double(*clen_) * 1000.0 / pace_rate_;
    const double spent_ms = std::chrono::duration<double, std::milli>(Clock::now() - *body_start_).count();
    const double left = due_ms - spent_ms;
    if (left <= 0) {
      close_connection = true;
      body_timed_out_ = true;
      errno = ETIMEDOUT;
      return -1;
    }
    // The shorter limit wins. A rest of 0.4 ms would be cut to 0, so at least 1 ms is kept.
    if (left < ms) ms = std::max(1, int(left));
  }
  errno = 0;
  long got = conn_.read_some(buf, want, ms);
  // End of input counts as failure too, because body_left_ says more bytes were promised.
  if (got <= 0) {
    if (got < 0 && errno == ETIMEDOUT) body_timed_out_ = true;
    close_connection = true;
    return -1;
  }
  body_left_ -= got;
  body_got_ += got;
  return got;
}

void Exchange::refuse_body() {
  // Nothing is read here: the answer can still go out, and the connection closes after it because
  // the rest of the body would be taken for a request.
  if (has_te_ || body_left_ > 0 || (has_header("Content-Length") && !clen_)) close_connection = true;
}

void Exchange::note_paired(const std::string& holder) {
  paired_ = true;
  if (!note_connection_paired(holder)) close_connection = true;
}

void Exchange::linger() {
  // Closing a socket with unread input can make TCP reset the connection and discard an answer the
  // client has not read yet. Without a leftover body there is no such risk and no wait.
  if (!(has_te_ || body_left_ > 0 || (has_header("Content-Length") && !clen_))) return;
  ::shutdown(conn_.fd(), SHUT_WR);
  using Clock = std::chrono::steady_clock;
  const auto due = Clock::now() + std::chrono::milliseconds(LINGER_MS);
  char buf[16384];
  int taken = 0;
  // Both the time and the byte count are bounded, so a client that keeps sending cannot hold the
  // thread.
  while (taken < LINGER_BYTES) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{conn_.fd(), POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    // Reads the socket directly, even under TLS, since the bytes are thrown away. MSG_DONTWAIT
    // keeps a false wake-up from poll from blocking.
    long r = ::recv(conn_.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) break;
    taken += int(r);
  }
}

void Exchange::_drain_req(std::int64_t cap) {
  std::int64_t n = clen_ ? *clen_ : 0;
  // The cap is held against the whole declared length, not what is left. A larger body is not read
  // at all; closing costs less.
  if (n > cap) {
    close_connection = true;
    return;
  }
  double saved = timeout_;
  // Each read may wait 20 seconds here; the pace deadline in read_body still applies. The
  // handler's own value is put back below.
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

Json Exchange::_body() {
  std::int64_t n = clen_ ? *clen_ : 0;
  // A body over 4 MiB is left unread, so may_read_next then refuses to reuse the connection.
  if (n <= 0 || n > 4194304) return Json::object();
  // The buffer grows as bytes arrive: a declared length alone reserves nothing.
  std::string data;
  char chunk[65536];
  while (data.size() < std::size_t(n)) {
    std::int64_t r = read_body(chunk, std::min(sizeof chunk, std::size_t(n) - data.size()));
    // A body that breaks off is still checked and parsed as far as it came.
    if (r <= 0) break;
    data.append(chunk, std::size_t(r));
  }
  if (!base::valid_utf8(data)) return Json::object();
  // A leading UTF-8 byte order mark is valid UTF-8, so it needs its own check before parsing.
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF)
    return Json::object();
  Json v = Json::parse(data, nullptr, false);
  // Malformed text comes back as a discarded value, not an exception. Arrays and plain values are
  // turned away too, so callers always get an object, though they cannot tell a bad body from an
  // empty one.
  if (v.is_discarded() || !v.is_object()) return Json::object();
  return v;
}

}  // namespace meridoka::http
