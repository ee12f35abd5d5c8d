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
#include <chrono>
#include <exception>
#include <map>
#include <thread>

#include "backend/http/limits.h"
#include "backend/http/places.h"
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
  // Room for a classroom of phones connecting at once: a connection that finds the queue full
  // has its first packet dropped and waits a second for the retry.
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1024) != 0) {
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

// One live connection's place. `watch` is a second descriptor of its socket, held until the
// place is released, through which another thread may shut the connection down without ever
// touching a descriptor number that was closed and handed to another socket.
struct Place {
  std::string ip;
  int watch = -1;
  bool paired = false;
  bool counted = true;  // false once shut down to make room: its counts were given back then
  std::uint64_t order = 0;
};

std::mutex g_places_lock;  // guards everything below; never held with another lock
std::map<std::uint64_t, Place> g_places;
std::map<std::string, int> g_per_address;           // live places of each peer address
std::map<std::string, int> g_unpaired_per_address;  // unpaired ones of each address
int g_unpaired = 0;
std::uint64_t g_next_place = 0;

void uncount_locked(Place& p) {
  if (!p.counted) return;
  p.counted = false;
  if (auto it = g_per_address.find(p.ip); it != g_per_address.end() && --it->second <= 0) g_per_address.erase(it);
  if (!p.paired) {
    --g_unpaired;
    if (auto it = g_unpaired_per_address.find(p.ip); it != g_unpaired_per_address.end() && --it->second <= 0)
      g_unpaired_per_address.erase(it);
  }
  --g_live_connections;
}

// Shuts down the oldest unpaired connection (of ip, when given); false when there is none.
bool shut_oldest_unpaired_locked(const std::string* ip) {
  Place* oldest = nullptr;
  for (auto& [id, p] : g_places) {
    if (p.paired || !p.counted || (ip && p.ip != *ip)) continue;
    if (!oldest || p.order < oldest->order) oldest = &p;
  }
  if (!oldest) return false;
  ::shutdown(oldest->watch, SHUT_RDWR);
  uncount_locked(*oldest);
  return true;
}

// Takes an unpaired place for a new connection from ip: its id, or 0 (nothing taken) when all
// connections or that address's are at their cap. A full share of unpaired places makes room
// by shutting down the oldest unpaired connection (the address's own when its share is full).
std::uint64_t take_place(const std::string& ip, int fd) {
  std::lock_guard<std::mutex> g(g_places_lock);
  auto mine = [&](std::map<std::string, int>& m) {
    auto it = m.find(ip);
    return it == m.end() ? 0 : it->second;
  };
  if (mine(g_unpaired_per_address) >= MAX_UNPAIRED_PER_ADDRESS) shut_oldest_unpaired_locked(&ip);
  if (g_unpaired >= MAX_UNPAIRED_CONNECTIONS) shut_oldest_unpaired_locked(nullptr);
  if (g_live_connections.load() >= MAX_CONNECTIONS || mine(g_per_address) >= MAX_CONNECTIONS_PER_ADDRESS ||
      mine(g_unpaired_per_address) >= MAX_UNPAIRED_PER_ADDRESS || g_unpaired >= MAX_UNPAIRED_CONNECTIONS)
    return 0;
  int watch = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch < 0) return 0;
  const std::uint64_t id = ++g_next_place;
  Place p;
  p.ip = ip;
  p.watch = watch;
  p.order = id;
  g_places.emplace(id, std::move(p));
  ++g_per_address[ip];
  ++g_unpaired_per_address[ip];
  ++g_unpaired;
  ++g_live_connections;
  return id;
}

void release_place(std::uint64_t id) {
  std::lock_guard<std::mutex> g(g_places_lock);
  auto it = g_places.find(id);
  if (it == g_places.end()) return;
  uncount_locked(it->second);
  ::close(it->second.watch);
  g_places.erase(it);
}

void pair_place(std::uint64_t id) {
  std::lock_guard<std::mutex> g(g_places_lock);
  auto it = g_places.find(id);
  if (it == g_places.end() || it->second.paired || !it->second.counted) return;
  Place& p = it->second;
  p.paired = true;
  --g_unpaired;
  if (auto u = g_unpaired_per_address.find(p.ip); u != g_unpaired_per_address.end() && --u->second <= 0)
    g_unpaired_per_address.erase(u);
}

// The place of the connection this thread serves (0: none).
thread_local std::uint64_t t_place = 0;
thread_local bool t_paired = false;

// Holds a connection's place for as long as its thread serves. Declared before the connection
// itself, it gives the place back only after the socket's own descriptor is closed.
struct LiveConnection {
  explicit LiveConnection(std::uint64_t id) : id_(id) {
    t_place = id;
    t_paired = false;
  }
  ~LiveConnection() {
    t_place = 0;
    release_place(id_);
  }
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;
  std::uint64_t id_;
};

// The TLS handshake within TLS_HANDSHAKE_DEADLINE_MS in all, however slowly its bytes come.
bool handshake(SSL* ssl, int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto due = Clock::now() + std::chrono::milliseconds(TLS_HANDSHAKE_DEADLINE_MS);
  bool done = false;
  while (true) {
    int r = SSL_accept(ssl);
    if (r == 1) {
      done = true;
      break;
    }
    int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    int n = ::poll(&p, 1, int(left));
    if (n < 0 && errno != EINTR) break;
  }
  ERR_clear_error();
  if (::fcntl(fd, F_SETFL, flags) != 0) return false;
  return done;
}

}  // namespace

void note_connection_paired() {
  if (t_place == 0 || t_paired) return;
  t_paired = true;
  pair_place(t_place);
}

int unpaired_connections() {
  std::lock_guard<std::mutex> g(g_places_lock);
  return g_unpaired;
}

namespace {

void serve_accepted(int cfd, std::string ip, int port, std::uint64_t place, SslCtxPtr tls,
                    ConnHandler handler) noexcept {
  LiveConnection live(place);
  try {
    SslPtr ssl;
    if (tls) {
      ssl.reset(SSL_new(tls.get()));
      if (!ssl) {
        ::close(cfd);
        return;
      }
      SSL_set_fd(ssl.get(), cfd);
      // A client that never finishes its handshake holds only its own thread, and not for long.
      if (!handshake(ssl.get(), cfd)) {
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
    const std::uint64_t place = take_place(ipbuf, cfd);
    if (place == 0) {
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
      std::thread(serve_accepted, cfd, std::string(ipbuf), pport, place, share_ctx(tls_.get()), handler_).detach();
    } catch (const std::exception& e) {
      // No thread for it (the system's limit): this one connection is refused.
      base::console_err(std::string("connection refused, no thread: ") + e.what() + "\n");
      ::close(cfd);
      release_place(place);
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
