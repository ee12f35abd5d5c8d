// One accepted connection: a plain socket or a TLS session over it.
#pragma once

#include <memory>

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

namespace meridoka::web {

class Conn {
 public:
  explicit Conn(int fd, SSL* ssl = nullptr) : fd_(fd), ssl_(ssl) {}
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
  SSL* ssl_;
  std::unique_ptr<char[]> file_buf_;  // file chunks on their way through TLS
};

}  // namespace meridoka::web
