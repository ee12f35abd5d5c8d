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

// Asks the context to hand the record layer of its sessions to the kernel where the kernel and
// the TLS library can take it (Linux's "tls" module): files then go out with sendfile, encrypted
// by the kernel, without passing through this process. Elsewhere nothing changes.
void enable_kernel_tls(SSL_CTX* ctx);

// Sets the receive time limit of a socket (0: none), so that a TLS read of a half-arrived record
// cannot wait longer than the caller's limit.
void set_rcv_timeout(int fd, int timeout_ms);

// Readies a new TLS session (before its handshake) for large bodies: its socket reads take what
// has come, several records at a time.
void prepare_tls_reads(SSL* ssl);

// What one TLS file write reads and encrypts at a time when the kernel does not encrypt.
inline constexpr std::size_t TLS_FILE_CHUNK = 262144;

class Conn {
 public:
  // Takes over fd (closed with the connection) and the TLS session over it, if any (its
  // handshake done).
  explicit Conn(int fd, SslPtr ssl = {});
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads what is there, up to n bytes, waiting at most timeout_ms (-1: no limit) for the first.
  // Over TLS that is every whole record that has come, not only the first: a body is handed on
  // in pieces of many records.
  // >0 bytes read; 0 end of input; -1 failure or time limit (errno ETIMEDOUT then).
  long read_some(char* buf, std::size_t n, int timeout_ms);
  // Writes all n bytes; false with errno set when the write fails.
  bool write_all(const char* buf, std::size_t n);
  // Sends up to count bytes of fd from offset; bytes sent (0 at the file's end), -1 on failure.
  // Over TLS the bytes go out with sendfile where the kernel encrypts them, else in chunks of
  // TLS_FILE_CHUNK whose records leave in one write; a file of more than one chunk is
  // encrypted on this thread while the chunk before goes out from a thread of the connection's
  // own, and every byte counted is on the socket when the call returns.
  long send_file(int fd, std::int64_t offset, std::size_t count);
  bool is_tls() const { return ssl_ != nullptr; }
  // Whether the kernel encrypts what this TLS connection sends.
  bool kernel_tls_send() const;
  int fd() const { return fd_; }

 private:
  int fd_;
  SslPtr ssl_;
  // Writes out the records that the TLS write buffer holds; false with errno set on failure.
  bool flush_tls();

  // Sends count bytes of a file over TLS in chunks, encrypting one while the one before is
  // written (see send_file).
  long send_file_overlapped(int fd, std::int64_t offset, std::size_t count);
  // Sends at most one TLS_FILE_CHUNK of a file over TLS, its records in one write.
  long send_file_chunk(int fd, std::int64_t offset, std::size_t count);

  // The outcome of a failed SSL_read (0 or -1 with errno set), as read_some reports it.
  long tls_read_failed(int r);
  // Reads the records that have come already into buf, up to n bytes, without waiting; the bytes
  // read. An end or failure met is kept for the next read_some to report.
  std::size_t read_tls_arrived(char* buf, std::size_t n);

  int rcv_timeout_ms_ = -2;           // the socket's receive limit as last set here (-2: not yet)
  bool tls_read_ended_ = false;       // reading met the end or a failure after bytes it returned
  long tls_read_end_ = 0;             // then: what every later read_some returns,
  int tls_read_end_errno_ = 0;        // with this errno
  bool buffered_ = false;             // records collect in a write buffer until flush_tls()
  std::unique_ptr<char[]> file_buf_;  // file chunks on their way through TLS
  struct Sender;                      // the thread that writes encrypted chunks to the socket
  std::unique_ptr<Sender> sender_;
};

}  // namespace meridoka::http
