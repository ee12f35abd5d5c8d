// The listeners and their connections.
#include "backend/web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "backend/transfer/routes_post.h"
#include "backend/web/conn.h"
#include "backend/web/handler.h"
#include "backend/web/instance_lock.h"
#include "backend/web/pki.h"
#include "backend/web/routes_get.h"
#include "backend/runtime/runtime.h"
#include "backend/store/folders.h"

namespace meridoka::web {

// ---- connections ------------------------------------------------------------------------------

namespace {

// Sets the receive time limit of the socket (0: none), so that a TLS read of a half-arrived
// record cannot wait longer than the caller's limit.
void set_rcv_timeout(int fd, int timeout_ms) {
  timeval tv{};
  // Zero or a negative limit leaves tv at zero, which the kernel reads as no limit. 1500 ms gives
  // 1 s and 500000 µs.
  if (timeout_ms > 0) {
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Waits until fd is readable; false with errno ETIMEDOUT when the limit passes.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  while (true) {
    int r = ::poll(&p, 1, timeout_ms);
    // Hang-up and socket errors also count as readable, so the read that follows reports them. An
    // interrupted poll starts again with the full limit.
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
  // SSL_shutdown still writes its closing alert to the socket, so the descriptor must be closed
  // last. SSL_free leaves it open, because SSL_set_fd does not hand over ownership.
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (fd_ >= 0) ::close(fd_);
}

// Returns the number of bytes read, 0 when the peer has ended the stream, or -1 with errno set.
long Conn::read_some(char* buf, std::size_t n, int timeout_ms) {
  if (ssl_) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket. Polling while some
    // are pending could wait for data that is already here.
    if (SSL_pending(ssl_) == 0 && !wait_readable(fd_, timeout_ms)) return -1;
    set_rcv_timeout(fd_, timeout_ms);
    int r = SSL_read(ssl_, buf, int(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return r;
    int e = SSL_get_error(ssl_, r);
    ERR_clear_error();
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    // A peer that drops the connection without a TLS closing alert can show up this way; it counts
    // as the end of the stream.
    if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
    // EAGAIN here means the receive limit ran out in mid-record. Callers see the same errno as
    // when the poll runs out.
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
      int r = SSL_write(ssl_, buf, int(std::min<std::size_t>(n, 1 << 20)));
      if (r <= 0) {
        int e = SSL_get_error(ssl_, r);
        ERR_clear_error();
        // A TLS protocol failure sets no errno of its own, so callers get ECONNABORTED instead of
        // a leftover value.
        if (e != SSL_ERROR_SYSCALL || errno == 0) errno = ECONNABORTED;
        return false;
      }
      buf += r;
      n -= std::size_t(r);
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE could end the
      // whole process.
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

// May send less than count, so the caller advances offset by the result and calls again; 0 means
// the file has no bytes there. Over TLS, 600000 bytes take at least three calls: 262144, 262144
// and 75712. Both paths read at an explicit offset and leave the file's own position alone.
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

// ---- the server ---------------------------------------------------------------------------------

std::unique_ptr<VernoServer> VernoServer::create(const std::string& addr, int port, ConnHandler handler,
                                                 SSL_CTX* tls) {
  // create owns tls from the moment it is called, so each failing exit releases it. A caller that
  // wants to try again needs another reference.
  if (port < 0 || port > 65535) {
    if (tls) SSL_CTX_free(tls);
    errno = EINVAL;
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (tls) SSL_CTX_free(tls);
    return nullptr;
  }
  // On Linux address reuse never lets two sockets listen on one port; it only lifts TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(std::uint16_t(port));
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
    // The clean-up calls may overwrite errno, so the cause of the failure is kept across them.
    int e = errno;
    ::close(fd);
    if (tls) SSL_CTX_free(tls);
    errno = e;
    return nullptr;
  }
  std::unique_ptr<VernoServer> s(new VernoServer());
  s->fd_ = fd;
  s->port_ = port;
  s->handler_ = std::move(handler);
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) {
    if (tls) SSL_CTX_free(tls);
    return nullptr;  // the destructor closes the listening socket
  }
  s->tls_ = tls;
  return s;
}

// The accept loop must have returned before this runs, because it uses the mutex, the pipe and the
// handler of this object.
VernoServer::~VernoServer() {
  server_close();
  for (int& w : wake_)
    if (w >= 0) ::close(w), w = -1;
  // The TLS context stays: connection threads may still use it until the process ends.
}

// May be called repeatedly: fd_ is -1 after the first time. The accept loop rereads fd_ under the
// same mutex on each pass and ends when it finds -1.
void VernoServer::server_close() {
  std::lock_guard<std::mutex> g(m_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void VernoServer::shutdown() {
  // Set before the pipe is written, so that the woken loop already sees it. If the loop has not
  // started yet, the wait below returns at once and the flag stays set, which makes a later
  // serve_forever leave immediately.
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [this] { return !running_; });
}

namespace {

std::atomic<int> g_live_connections{0};

// Counts a connection thread for as long as it serves.
struct LiveConnection {
  LiveConnection() { ++g_live_connections; }
  ~LiveConnection() { --g_live_connections; }
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;
};

void serve_connection(int cfd, std::string ip, int port, SSL_CTX* tls, ConnHandler handler) noexcept {
  // Declared outside the try block, so it outlives conn: the count drops only after the connection
  // has been closed, on every way out.
  LiveConnection live;
  try {
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(tls);
      if (!ssl) {
        ::close(cfd);
        return;
      }
      SSL_set_fd(ssl, cfd);
      // A client that never finishes its handshake holds only its own thread, and not forever.
      set_rcv_timeout(cfd, 15000);
      if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        ::close(cfd);
        return;
      }
      set_rcv_timeout(cfd, 0);
    }
    // From here conn owns both the socket and the TLS session; the earlier exits had to release
    // them by hand.
    Conn conn(cfd, ssl);
    handler(conn, ip, port);
  } catch (...) {
  }
}

}  // namespace

int live_connections() { return g_live_connections.load(); }

bool wait_connections_done(double timeout_s) {
  // Checks every 10 ms: 1.5 s gives 150 rounds. Below 0.01 s there are no rounds, only the final
  // check.
  for (int i = 0; i < int(timeout_s * 100); ++i) {
    if (g_live_connections.load() == 0) return true;
    ::usleep(10000);
  }
  return g_live_connections.load() == 0;
}

void VernoServer::serve_forever() {
  {
    std::lock_guard<std::mutex> g(m_);
    running_ = true;
  }
  while (!stop_) {
    int lfd;
    {
      std::lock_guard<std::mutex> g(m_);
      lfd = fd_;
    }
    if (lfd < 0) break;
    pollfd p[2] = {{lfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The pipe ends this wait early on shutdown; the 500 ms limit makes the loop recheck stop_ and
    // fd_ even without an event.
    int r = ::poll(p, 2, 500);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0 || stop_) continue;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int cfd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (cfd < 0) {
      // With no descriptors left the connection stays queued and poll reports it again at once;
      // the pause keeps the loop from spinning.
      if (errno == EMFILE || errno == ENFILE) ::usleep(50000);
      continue;
    }
    // Answers go out as a header block and a body: without this each small answer would wait
    // for the peer's delayed acknowledgement.
    int nodelay = 1;
    ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    char ipbuf[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &peer.sin_addr, ipbuf, sizeof ipbuf);
    int pport = ntohs(peer.sin_port);
    try {
      // The thread gets its own copies of the address and the handler. If it cannot be started,
      // the socket is still ours to close and the loop goes on.
      std::thread(serve_connection, cfd, std::string(ipbuf), pport, tls_, handler_).detach();
    } catch (...) {
      ::close(cfd);
    }
  }
  {
    std::lock_guard<std::mutex> g(m_);
    // shutdown waits on running_, not on stop_, which is cleared here in the same locked step.
    running_ = false;
    stop_ = false;
  }
  cv_.notify_all();
}

// ---- the phone interface -----------------------------------------------------------------------

const Methods& phone_methods() {
  static const Methods m{_do_GET, transfer::_do_POST, transfer::_do_PUT, transfer::_do_DELETE};
  return m;
}

ConnHandler phone_handler() {
  return [](Conn& c, const std::string& ip, int port) {
    App app(c, ip, port, phone_methods());
    app.serve();
  };
}

std::unique_ptr<VernoServer> bind_server() {
  int base = runtime::PORT;
  for (int off = 0; off < 10; ++off) {
    // Any failure of create counts as a taken port. With PORT at 8765 and two ports taken, the
    // third try binds 8767 and PORT becomes 8767.
    auto s = VernoServer::create("0.0.0.0", base + off, phone_handler());
    if (s) {
      runtime::PORT = base + off;
      return s;
    }
    std::printf("  端口 %d 被占用，试下一个…\n", base + off);
    std::fflush(stdout);
  }
  return nullptr;
}

namespace {
std::mutex https_mutex;
// The listeners live until the process ends; they are never destroyed, so that no exit-time
// destructor runs under a thread that still serves.
VernoServer* https_server = nullptr;
}  // namespace

void start_https() {
  try {
    std::lock_guard<std::mutex> g(https_mutex);
    // A non-zero HTTPS_PORT marks the listener as started; together with the mutex this keeps a
    // second call from starting another.
    if (runtime::HTTPS_PORT != 0) return;
    if (!_pki_ensure()) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return;
    std::string crt = (PKI() / "server.crt").string();
    std::string key = (PKI() / "server.key").string();
    if (SSL_CTX_use_certificate_file(ctx, crt.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      SSL_CTX_free(ctx);
      return;
    }
    int base = runtime::PORT;
    for (int off = 1; off <= 10; ++off) {
      // create consumes one reference even when it fails, so each try gets its own. The reference
      // from SSL_CTX_new is dropped after success or after the last try.
      SSL_CTX_up_ref(ctx);
      auto s = VernoServer::create("0.0.0.0", base + off, phone_handler(), ctx);
      if (!s) continue;
      runtime::HTTPS_PORT = base + off;
      https_server = s.release();
      VernoServer* raw = https_server;
      SSL_CTX_free(ctx);
      std::thread([raw] {
        try {
          raw->serve_forever();
        } catch (...) {
        }
      }).detach();
      return;
    }
    SSL_CTX_free(ctx);
  } catch (...) {
  }
}

namespace {
VernoServer* http_server = nullptr;
}

VernoServer* start_background() {
  // The lock comes before binding, since a second instance would otherwise simply move on to the
  // next free port.
  if (!acquire_instance_lock()) throw AlreadyRunning("已有 MERIDOKA 在运行");
  auto s = bind_server();
  if (!s) throw StartupError("8765–8774 端口都被占用了，请先关闭占用端口的程序");
  http_server = s.release();
  VernoServer* raw = http_server;
  std::thread([raw] {
    try {
      raw->serve_forever();
    } catch (...) {
    }
  }).detach();
  // Must follow bind_server, because the HTTPS ports are counted from the final PORT. The returned
  // listener is not the caller's to delete: its accept thread keeps using it.
  start_https();
  return raw;
}

}  // namespace meridoka::web
