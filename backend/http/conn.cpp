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

void enable_kernel_tls(SSL_CTX* ctx) {
#ifdef SSL_OP_ENABLE_KTLS
  if (ctx) SSL_CTX_set_options(ctx, SSL_OP_ENABLE_KTLS);
#else
  (void)ctx;
#endif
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

Conn::Conn(int fd, SslPtr ssl) : fd_(fd), ssl_(std::move(ssl)) {
  if (!ssl_ || kernel_tls_send()) return;
  // Without the kernel's help each record of 16 KiB would be one write to the socket: they are
  // collected in a buffer between the session and the socket, and go out together (one write
  // per TLS_FILE_CHUNK of a file) when a write is done.
  BIO* sock = SSL_get_wbio(ssl_.get());
  BIO* buf = sock ? BIO_new(BIO_f_buffer()) : nullptr;
  if (!buf) return;
  if (BIO_set_write_buffer_size(buf, TLS_FILE_CHUNK + 8192) != 1 || BIO_up_ref(sock) != 1) {
    BIO_free(buf);
    ERR_clear_error();
    return;
  }
  BIO_push(buf, sock);
  SSL_set0_wbio(ssl_.get(), buf);  // the session owns the buffer, which holds its own reference to sock
  buffered_ = true;
}

Conn::~Conn() {
  if (ssl_) {
    SSL_shutdown(ssl_.get());
    flush_tls();
    ssl_.reset();
  }
  if (fd_ >= 0) ::close(fd_);
}

bool Conn::kernel_tls_send() const { return ssl_ && BIO_get_ktls_send(SSL_get_wbio(ssl_.get())) != 0; }

bool Conn::flush_tls() {
  if (!buffered_) return true;
  errno = 0;
  if (BIO_flush(SSL_get_wbio(ssl_.get())) == 1) return true;
  ERR_clear_error();
  if (errno == 0) errno = ECONNABORTED;
  return false;
}

long Conn::read_some(char* buf, std::size_t n, int timeout_ms) {
  if (ssl_) {
    if (buffered_ && BIO_wpending(SSL_get_wbio(ssl_.get())) > 0 && !flush_tls()) return -1;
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
      if (n == 0 && !flush_tls()) return false;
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
#ifndef OPENSSL_NO_KTLS
  if (kernel_tls_send()) {
    // The kernel encrypts: the file's pages go to the socket without a copy through here.
    while (true) {
      errno = 0;
      ossl_ssize_t r = SSL_sendfile(ssl_.get(), fd, off_t(offset), count, 0);
      if (r >= 0) return long(r);
      int e = SSL_get_error(ssl_.get(), int(r));
      ERR_clear_error();
      if (errno == EINTR) continue;
      if (e != SSL_ERROR_SYSCALL || errno == 0) errno = ECONNABORTED;
      return -1;
    }
  }
#endif
  // Else the chunk goes through one buffer that the connection keeps.
  constexpr std::size_t kChunk = TLS_FILE_CHUNK;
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
