// Reading and writing one connection, plain or through TLS.
#include "backend/http/conn.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace meridoka::http {

// Sets the receive time limit of the socket (0: none), so that a TLS read of a half-arrived
// record cannot wait longer than the caller's limit.
void set_rcv_timeout(int fd, int timeout_ms) {
  timeval tv{};
  if (timeout_ms > 0) {
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

namespace {

// Waits until fd is readable; false with errno ETIMEDOUT when the limit passes.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  while (true) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) return true;
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

Conn::~Conn() {
  if (ssl_) {
    SSL_shutdown(ssl_.get());
    ssl_.reset();
  }
  if (fd_ >= 0) ::close(fd_);
}

long Conn::read_some(char* buf, std::size_t n, int timeout_ms) {
  if (ssl_) {
    if (SSL_pending(ssl_.get()) == 0 && !wait_readable(fd_, timeout_ms)) return -1;
    set_rcv_timeout(fd_, timeout_ms);
    int r = SSL_read(ssl_.get(), buf, int(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return r;
    int e = SSL_get_error(ssl_.get(), r);
    ERR_clear_error();
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ETIMEDOUT;
    return -1;
  }
  if (!wait_readable(fd_, timeout_ms)) return -1;
  while (true) {
    long r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

bool Conn::write_all(const char* buf, std::size_t n) {
  while (n > 0) {
    if (ssl_) {
      int r = SSL_write(ssl_.get(), buf, int(std::min<std::size_t>(n, 1 << 20)));
      if (r <= 0) {
        int e = SSL_get_error(ssl_.get(), r);
        ERR_clear_error();
        if (e != SSL_ERROR_SYSCALL || errno == 0) errno = ECONNABORTED;
        return false;
      }
      buf += r;
      n -= std::size_t(r);
    } else {
      long r = ::send(fd_, buf, n, MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      buf += r;
      n -= std::size_t(r);
    }
  }
  return true;
}

long Conn::send_file(int fd, std::int64_t offset, std::size_t count) {
  if (!ssl_) {
    off_t off = off_t(offset);
    while (true) {
      long r = ::sendfile(fd_, fd, &off, count);
      if (r >= 0) return r;
      if (errno != EINTR) return -1;
    }
  }
  // TLS cannot use sendfile: the chunk goes through one buffer that the connection keeps.
  constexpr std::size_t kChunk = 262144;
  if (!file_buf_) file_buf_ = std::make_unique<char[]>(kChunk);
  std::size_t want = std::min(count, kChunk);
  long r;
  while ((r = ::pread(fd, file_buf_.get(), want, off_t(offset))) < 0 && errno == EINTR) {
  }
  if (r <= 0) return r;
  if (!write_all(file_buf_.get(), std::size_t(r))) return -1;
  return r;
}

SslCtxPtr share_ctx(SSL_CTX* ctx) {
  if (!ctx || SSL_CTX_up_ref(ctx) != 1) return {};
  return SslCtxPtr(ctx);
}

}  // namespace meridoka::http
