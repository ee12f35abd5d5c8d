// The listener: its accept loop and the connection threads it starts.
#include "backend/http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <thread>

#include "backend/http/limits.h"
#include "base/console.h"


namespace meridoka::http {

// ---- the server ---------------------------------------------------------------------------------

std::unique_ptr<VernoServer> VernoServer::create(const std::string& addr, int port, ConnHandler handler,
                                                 SslCtxPtr tls) {
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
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
    int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  std::unique_ptr<VernoServer> s(new VernoServer());
  s->fd_ = fd;
  s->port_ = port;
  s->handler_ = std::move(handler);
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) {
    return nullptr;  // the destructor closes the listening socket
  }
  s->tls_ = std::move(tls);
  return s;
}

VernoServer::~VernoServer() {
  server_close();
  for (int& w : wake_)
    if (w >= 0) ::close(w), w = -1;
  // Connection threads still serving hold their own handles of the TLS context.
}

void VernoServer::server_close() {
  std::lock_guard<std::mutex> g(m_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void VernoServer::shutdown() {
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
std::mutex g_per_address_lock;                 // guards g_per_address
std::map<std::string, int> g_per_address;     // live connections of each peer address

// Takes a slot for a new connection from ip: false (nothing taken) when all connections or
// that address's are at their cap.
bool take_slot(const std::string& ip) {
  std::lock_guard<std::mutex> g(g_per_address_lock);
  if (g_live_connections.load() >= MAX_CONNECTIONS) return false;
  int& mine = g_per_address[ip];
  if (mine >= MAX_CONNECTIONS_PER_ADDRESS) return false;
  ++mine;
  ++g_live_connections;
  return true;
}

void release_slot(const std::string& ip) {
  std::lock_guard<std::mutex> g(g_per_address_lock);
  auto it = g_per_address.find(ip);
  if (it != g_per_address.end() && --it->second <= 0) g_per_address.erase(it);
  --g_live_connections;
}

// Holds a connection's slot for as long as its thread serves.
struct LiveConnection {
  explicit LiveConnection(std::string ip) : ip_(std::move(ip)) {}
  ~LiveConnection() { release_slot(ip_); }
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;
  std::string ip_;
};

void serve_accepted(int cfd, std::string ip, int port, SslCtxPtr tls, ConnHandler handler) noexcept {
  LiveConnection live(ip);
  try {
    SslPtr ssl;
    if (tls) {
      ssl.reset(SSL_new(tls.get()));
      if (!ssl) {
        ::close(cfd);
        return;
      }
      SSL_set_fd(ssl.get(), cfd);
      // A client that never finishes its handshake holds only its own thread, and not forever.
      set_rcv_timeout(cfd, 15000);
      if (SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        ::close(cfd);
        return;
      }
      set_rcv_timeout(cfd, HEAD_DEADLINE_MS);
    }
    Conn conn(cfd, std::move(ssl));
    handler(conn, ip, port);
  } catch (const std::exception& e) {
    base::console_err(std::string("connection thread ended by an exception: ") + e.what() + "\n");
  } catch (...) {
    base::console_err("connection thread ended by an exception\n");
  }
}

}  // namespace

int live_connections() { return g_live_connections.load(); }

bool wait_connections_done(double timeout_s) {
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
    int r = ::poll(p, 2, 500);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0 || stop_) continue;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int cfd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (cfd < 0) {
      if (errno == EMFILE || errno == ENFILE) ::usleep(50000);
      continue;
    }
    char ipbuf[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &peer.sin_addr, ipbuf, sizeof ipbuf);
    int pport = ntohs(peer.sin_port);
    // Beyond the caps a connection is closed at once, before it costs a thread.
    if (!take_slot(ipbuf)) {
      ::close(cfd);
      continue;
    }
    // Answers go out as a header block and a body: without this each small answer would wait
    // for the peer's delayed acknowledgement.
    int nodelay = 1;
    ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    // A peer that stops reading frees its thread when a write has waited this long.
    timeval snd{WRITE_DEADLINE_MS / 1000, (WRITE_DEADLINE_MS % 1000) * 1000};
    ::setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
    // A phone that left the network without closing (a half-open connection) is noticed
    // within about half a minute instead of never.
    int keep = 1, idle = 15, intvl = 5, cnt = 3;
    ::setsockopt(cfd, SOL_SOCKET, SO_KEEPALIVE, &keep, sizeof keep);
    ::setsockopt(cfd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(cfd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    ::setsockopt(cfd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    try {
      std::thread(serve_accepted, cfd, std::string(ipbuf), pport, share_ctx(tls_.get()), handler_).detach();
    } catch (const std::exception& e) {
      // No thread for it (the system's limit): this one connection is refused.
      base::console_err(std::string("connection refused, no thread: ") + e.what() + "\n");
      release_slot(ipbuf);
      ::close(cfd);
    }
  }
  {
    std::lock_guard<std::mutex> g(m_);
    running_ = false;
    stop_ = false;
  }
  cv_.notify_all();
}

void serve_in_background(VernoServer* server) {
  std::thread([server] {
    try {
      server->serve_forever();
    } catch (const std::exception& e) {
      base::console_err(std::string("listener ended by an exception: ") + e.what() + "\n");
    } catch (...) {
      base::console_err("listener ended by an exception\n");
    }
  }).detach();
}

}  // namespace meridoka::http
