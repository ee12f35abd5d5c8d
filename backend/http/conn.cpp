// Reading and writing one connection, plain or through TLS.
#include "backend/http/conn.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Encrypted chunks of a file on their way to the socket, written by a thread of their own.
struct Conn::Sender {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queued;  // in order
  std::vector<std::string> spare;  // written, their room kept for the next chunks
  bool writing = false;
  bool stop = false;
  int err = 0;  // the errno of the write that failed; nothing more is written after it
  std::thread thread;

  void run(int fd) {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      cv.wait(lk, [&] { return stop || !queued.empty(); });
      if (queued.empty()) return;
      std::string chunk = std::move(queued.front());
      queued.pop_front();
      writing = true;
      const bool failed = err != 0;
      lk.unlock();
      int e = 0;
      for (std::size_t off = 0; !failed && off < chunk.size();) {
        long r = ::send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
        if (r < 0) {
          if (errno == EINTR) continue;
          e = errno != 0 ? errno : ECONNABORTED;
          break;
        }
        off += std::size_t(r);
      }
      lk.lock();
      if (e != 0 && err == 0) err = e;
      chunk.clear();
      spare.push_back(std::move(chunk));
      writing = false;
      cv.notify_all();
    }
  }
};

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
  if (sender_) {
    {
      std::lock_guard<std::mutex> g(sender_->m);
      sender_->stop = true;
    }
    sender_->cv.notify_all();
    if (sender_->thread.joinable()) sender_->thread.join();
  }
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

void prepare_tls_reads(SSL* ssl) {
  // Each read of the socket takes what has come, up to the read buffer, rather than one
  // record's header and then its body.
  if (ssl) SSL_set_read_ahead(ssl, 1);
}

long Conn::read_some(char* buf, std::size_t n, int timeout_ms) {
  if (ssl_) {
    if (tls_read_ended_) {
      errno = tls_read_end_errno_;
      return tls_read_end_;
    }
    if (buffered_ && BIO_wpending(SSL_get_wbio(ssl_.get())) > 0 && !flush_tls()) return -1;
    if (SSL_has_pending(ssl_.get()) == 0 && !wait_readable(fd_, timeout_ms)) return -1;
    if (timeout_ms != rcv_timeout_ms_) {
      set_rcv_timeout(fd_, timeout_ms);
      rcv_timeout_ms_ = timeout_ms;
    }
    int r = SSL_read(ssl_.get(), buf, int(std::min<std::size_t>(n, 1 << 30)));
    if (r <= 0) return tls_read_failed(r);
    std::size_t got = std::size_t(r);
    if (got < n) got += read_tls_arrived(buf + got, n - got);
    return long(got);
  }
  if (!wait_readable(fd_, timeout_ms)) return -1;
  while (true) {
    long r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

long Conn::tls_read_failed(int r) {
  int e = SSL_get_error(ssl_.get(), r);
  ERR_clear_error();
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
  if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ETIMEDOUT;
  return -1;
}

std::size_t Conn::read_tls_arrived(char* buf, std::size_t n) {
  // The socket does not block meanwhile: a record only partly here stays in the session's
  // buffer for the next call. Nothing else uses the socket while its thread reads.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  std::size_t got = 0;
  while (got < n) {
    const int r = SSL_read(ssl_.get(), buf + got, int(std::min<std::size_t>(n - got, 1 << 30)));
    if (r > 0) {
      got += std::size_t(r);
      continue;
    }
    const int e = SSL_get_error(ssl_.get(), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      ERR_clear_error();  // nothing more has come yet
      break;
    }
    // The end of the input or a failure after bytes that came before it: those bytes are this
    // call's, and every later call reports what ended the reading, as this one would have.
    tls_read_end_ = tls_read_failed(r);
    tls_read_end_errno_ = errno;
    if (tls_read_end_ == 0) tls_read_end_errno_ = 0;
    tls_read_ended_ = true;
    break;
  }
  ::fcntl(fd_, F_SETFL, flags);
  return got;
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
  if (count > TLS_FILE_CHUNK && buffered_) return send_file_overlapped(fd, offset, count);
  return send_file_chunk(fd, offset, count);
}

long Conn::send_file_chunk(int fd, std::int64_t offset, std::size_t count) {
  // The chunk goes through one buffer that the connection keeps.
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

long Conn::send_file_overlapped(int fd, std::int64_t offset, std::size_t count) {
  constexpr std::size_t kChunk = TLS_FILE_CHUNK;
  // What is already buffered (the answer's head) goes first.
  if (!flush_tls()) return -1;
  if (!sender_) {
    auto s = std::make_unique<Sender>();
    try {
      s->thread = std::thread([p = s.get(), fd = fd_] { p->run(fd); });
    } catch (...) {
      return send_file_chunk(fd, offset, count);  // no thread to be had: one chunk, on this thread
    }
    sender_ = std::move(s);
  }
  if (!file_buf_) file_buf_ = std::make_unique<char[]>(kChunk);
  // The session writes its records into memory for the while, and the sending thread takes them
  // from there; the buffer in front of the socket is put back at the end.
  BIO* socket_side = SSL_get_wbio(ssl_.get());
  BIO* mem = BIO_new(BIO_s_mem());
  if (!mem || BIO_up_ref(socket_side) != 1) {
    BIO_free(mem);
    ERR_clear_error();
    errno = ENOMEM;
    return -1;
  }
  SSL_set0_wbio(ssl_.get(), mem);  // lets go of the session's own hold of socket_side; ours stays
  Sender& s = *sender_;
  std::size_t handed = 0;
  int failed = 0;
  bool file_ended = false;
  while (handed < count && !file_ended) {
    const std::size_t want = std::min(count - handed, kChunk);
    long r;
    while ((r = ::pread(fd, file_buf_.get(), want, off_t(offset + std::int64_t(handed)))) < 0 && errno == EINTR) {
    }
    if (r < 0) {
      failed = errno;
      break;
    }
    if (r == 0) break;
    file_ended = std::size_t(r) < want;
    if (SSL_write(ssl_.get(), file_buf_.get(), int(r)) <= 0) {
      ERR_clear_error();
      failed = ECONNABORTED;
      break;
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(mem, &data);
    std::unique_lock<std::mutex> lk(s.m);
    // At most two chunks wait: the file is read no faster than the socket takes it.
    s.cv.wait(lk, [&] { return s.queued.size() < 2 || s.err != 0; });
    if (s.err != 0) break;
    std::string chunk;
    if (!s.spare.empty()) {
      chunk = std::move(s.spare.back());
      s.spare.pop_back();
    }
    lk.unlock();
    chunk.assign(data, std::size_t(n > 0 ? n : 0));
    (void)BIO_reset(mem);
    lk.lock();
    s.queued.push_back(std::move(chunk));
    s.cv.notify_all();
    handed += std::size_t(r);
  }
  // Every byte counted is on the socket before the call returns.
  {
    std::unique_lock<std::mutex> lk(s.m);
    s.cv.wait(lk, [&] { return (s.queued.empty() && !s.writing) || s.err != 0; });
    if (s.err != 0 && failed == 0) failed = s.err;
    // A failed write ends the connection: whatever still waits is not sent.
    s.queued.clear();
    s.cv.wait(lk, [&] { return !s.writing; });
  }
  SSL_set0_wbio(ssl_.get(), socket_side);  // takes our hold back; the memory goes
  if (failed != 0) {
    errno = failed;
    return -1;
  }
  return long(handed);
}

SslCtxPtr share_ctx(SSL_CTX* ctx) {
  if (!ctx || SSL_CTX_up_ref(ctx) != 1) return {};
  return SslCtxPtr(ctx);
}

}  // namespace meridoka::http
