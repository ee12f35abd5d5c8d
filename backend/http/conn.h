// One accepted connection: a plain socket or a TLS session over it, and the owning handles of
// the TLS objects (freed by OpenSSL's own free functions).
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace meridoka::http {

struct SslFree {
  void operator()(SSL* s) const noexcept { SSL_free(s); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A second owning handle of the same context (its reference count raised); empty for null.
SslCtxPtr share_ctx(SSL_CTX* ctx);

// Sets the receive time limit of a socket (0: none), so that a TLS read of a half-arrived record
// cannot wait longer than the caller's limit.
void set_rcv_timeout(int fd, int timeout_ms);

class Conn {
 public:
  // Takes over fd (closed with the connection) and the TLS session over it, if any.
  explicit Conn(int fd, SslPtr ssl = {}) : fd_(fd), ssl_(std::move(ssl)) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads what is there, up to n bytes, waiting at most timeout_ms (-1: no limit).
  // >0 bytes read; 0 end of input; -1 failure or time limit (errno ETIMEDOUT then).
  long read_some(char* buf, std::size_t n, int timeout_ms);
  // Writes all n bytes; false with errno set when the write fails.
  bool write_all(const char* buf, std::size_t n);
  // Sends up to count bytes of fd from offset; bytes sent (0 at the file's end), -1 on failure.
  long send_file(int fd, std::int64_t offset, std::size_t count);
  bool is_tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }

 private:
  int fd_;
  SslPtr ssl_;
  std::unique_ptr<char[]> file_buf_;  // file chunks on their way through TLS
};

}  // namespace meridoka::http
