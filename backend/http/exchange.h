// One HTTP exchange on a connection: the request just read (head, then its body on demand)
// and the one answer to it. Routes see an Exchange, never the socket.
//
// Routes answer a request by exactly one call of _send, _json or _err, or by writing a whole
// answer themselves (file streams: status_head(), queued_headers(), write_raw(),
// send_file_part()). An exception that escapes a route ends the connection without another
// answer; there is no catch-all 500.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backend/http/request_head.h"
#include "base/json.h"

namespace meridoka::http {

// The first token of the Server header; our own product token follows it.
inline constexpr const char* SERVER_VERSION = "MERIDOKA/2.7.0";
inline constexpr const char* SERVER_PRODUCT = "meridoka-http/1";

// Raised when the peer is gone or a write fails: the connection ends without another answer.
struct ConnectionLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Conn;

// What next_request found on the connection.
enum class NextRequest { ready, none, bad, too_long, timed_out };

class Exchange {
 public:
  Exchange(Conn& conn, std::string peer_ip, int peer_port);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // ---- the connection loop's steps (connection.cpp) --------------------------------------
  // Forgets the last request and reads the next head: ready, none (the peer closed, sent an
  // empty line or sent nothing within the idle time-out), bad (400), too_long (431) or
  // timed_out (the head did not arrive whole within its deadline: 408).
  NextRequest next_request();
  // Whether the client asked to keep the connection (its HTTP version and Connection header).
  bool keep_alive_requested() const;
  // Whether the next request may be read after this answer: kept alive, answered, not closed,
  // and no body left unread or of unknown length.
  bool may_read_next(bool keep) const;
  // The plain error page of the listener itself (400, 431, 501); closes the connection.
  void answer_platform_error(int code);

  // ---- the current request --------------------------------------------------------------
  const std::string& method() const { return head_.method; }
  // The request target exactly as sent (not percent-decoded).
  const std::string& target() const { return head_.target; }
  // The path of the target (see path_of in request_head.h).
  const std::string& path() const { return path_; }
  const Query& query() const { return query_; }
  // The first value of a query key, "" when absent.
  std::string q1(std::string_view key) const;
  // The first value of a header (names compared without regard to case), "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  const Headers& headers() const { return head_.headers; }
  // HTTP minor version of the request: 1 for HTTP/1.1, 0 for HTTP/1.0.
  int http_minor() const { return head_.minor; }
  const std::string& peer_ip() const { return peer_ip_; }
  int peer_port() const { return peer_port_; }
  bool is_tls() const;
  // The connection's socket (for a shutdown from another thread while this request runs).
  int socket_fd() const;

  // ---- answers ---------------------------------------------------------------------------
  // One complete answer with its body in memory: status line, Server, Date, Content-Type,
  // Content-Length, Cache-Control ("no-store" unless extra names its own), the other extra
  // headers, the queued headers; then the body. A peer gone during the body write (broken
  // pipe, reset) is dropped; other failures throw ConnectionLost.
  void _send(int code, std::string_view body, std::string_view ctype, const Headers* extra = nullptr);
  void _send(int code, std::string_view body, std::string_view ctype, const Headers& extra) {
    _send(code, body, ctype, &extra);
  }
  // An ApiReply: the record as wire JSON, "application/json; charset=utf-8".
  void _json(const Json& obj, int code = 200);
  // A refusal: {"ok": false, "error": msg}.
  void _err(int code, std::string_view msg);
  // Queues a header for every later answer on this connection; a name already queued keeps its
  // place and takes the new value.
  void _hset(std::string_view k, std::string_view v);
  const Headers& queued_headers() const { return hdr_; }

  // "HTTP/1.1 <code> <reason>\r\nServer: ...\r\nDate: ...\r\n": the start of an answer for
  // routes that write their own headers (end them with "\r\n" and write_raw the block).
  static std::string status_head(int code);
  static const char* reason_phrase(int code);
  // Writes bytes at once. Throws ConnectionLost when the write fails; err_out gets errno.
  void write_raw(std::string_view bytes);
  // Sends count bytes of the open file fd from offset (sendfile on plain HTTP, read + write
  // through TLS); returns the bytes sent, fewer only at the file's end. Throws ConnectionLost.
  std::int64_t send_file_part(int fd, std::int64_t offset, std::size_t count);
  // errno of the last failed write (EPIPE, ECONNRESET, ...), 0 when none failed.
  int last_write_errno() const { return write_errno_; }
  // The close flag: the connection ends after the current answer.
  bool close_connection = false;

  // ---- the request body -------------------------------------------------------------------
  // The declared Content-Length: nothing when absent or not a whole number.
  std::optional<std::int64_t> content_length() const { return clen_; }
  // Whether the request used Transfer-Encoding (its body is never read; the connection closes).
  bool has_transfer_encoding() const { return has_te_; }
  // Body bytes declared and not read yet.
  std::int64_t body_left() const { return body_left_; }
  // Reads up to n bytes of the body (answering "Expect: 100-continue" first). Returns the
  // count read, 0 once the declared body is read, -1 when the peer closed early, the read
  // failed or the time limit passed (the close flag is then set).
  std::int64_t read_body(char* buf, std::size_t n);
  // Time limit of each body read in seconds; 0 means the default limit (BODY_READ_TIMEOUT_MS).
  void set_timeout(double secs) { timeout_ = secs; }
  double timeout() const { return timeout_; }
  // The deadline of the whole body: grace_ms plus its declared length at rate bytes a second,
  // from its first read; a read after it fails as if timed out. Unless a route sets another,
  // BODY_GRACE_MS and BODY_SLOW_RATE; a rate of 0 sets none (uploads: only a read that waits
  // longer than its time limit for a byte cuts them).
  void set_body_pace(int grace_ms, int rate) {
    pace_grace_ms_ = grace_ms;
    pace_rate_ = rate;
  }
  // Whether the body's last read failed because its time ran out (no byte for the read's time
  // limit, or the body's deadline passed): a cut that is answered 408.
  bool body_timed_out() const { return body_timed_out_; }
  // Before an early answer: reads and discards the rest of the body (its Content-Length, 0 when
  // unreadable) in pieces of at most 256 KiB with a 20 s limit per read; sets the close flag
  // when the declared length exceeds cap or the reading fails.
  void _drain_req(std::int64_t cap);
  // The JSON object of the body (Content-Length 1 to 4 MiB), or the empty object.
  Json _body();
  // For a request that was not admitted: its body is not read, and the connection closes after
  // the answer (when a body is left).
  void refuse_body();
  // A request of this exchange was admitted by a valid session or as the PC: its connection
  // keeps a place as holder's (places.h: "" for the PC), and bodies may be drained. When that
  // holder's connections are at their cap the connection closes after the answer.
  void note_paired(const std::string& holder);
  bool paired() const { return paired_; }
  // When the connection is to close with body bytes unread: reads away what comes within a short
  // time, so that the peer reads the answer instead of a reset. (The connection loop.)
  void linger();

  // Whether an answer was written for the current request (for the loop's bookkeeping).
  bool answered() const { return answered_; }

  // What the session gate learnt of this connection, kept across its requests: whether the
  // peer's socket is owned by this program's user (asked of the system once; it cannot change
  // while the socket stays connected), and the phone its requests last noted as online. And,
  // for the current request only, who it acts as once that was worked out.
  struct GateNotes {
    std::optional<bool> own_user_peer;
    std::string noted_did;
    std::string noted_dn;
    double noted_at = 0;
    std::uint64_t noted_epoch = 0;
    bool caller_known = false;
    bool caller_pc = false;
    bool caller_by_link = false;
    std::string caller_token;
    std::string caller_did;
    // The request named a device id that a key it did not bring holds (set by the gate).
    bool id_held = false;
  };
  GateNotes& gate_notes() const { return gate_notes_; }

 private:
  void reset_request();
  // Reads more bytes into inbuf_; false on end of input or failure.
  bool fill(int timeout_ms);

  Conn& conn_;
  std::string peer_ip_;
  int peer_port_;
  mutable GateNotes gate_notes_;

  std::string inbuf_;
  RequestHead head_;
  std::string path_;
  Query query_;
  std::optional<std::int64_t> clen_;
  bool has_te_ = false;
  std::int64_t body_left_ = 0;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool answered_ = false;
  double timeout_ = 0;
  int pace_grace_ms_ = 0;
  int pace_rate_ = 0;
  std::optional<std::chrono::steady_clock::time_point> body_start_;
  std::int64_t body_got_ = 0;
  bool body_timed_out_ = false;
  bool paired_ = false;
  int write_errno_ = 0;
  Headers hdr_;
};

}  // namespace meridoka::http
