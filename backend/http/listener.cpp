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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// What a connection holds its place as: in its TLS handshake, accepted with no request admitted
// yet (its holder is its address), or admitted (its holder is the phone or session that was
// admitted; the PC holds its places apart from every phone).
enum class Stage { handshake, unpaired, paired };

// One live connection's place. `watch` is a second descriptor of its socket, held until the
// place is released, through which another thread may shut the connection down without ever
// touching a descriptor number that was closed and handed to another socket.
struct Place {
  std::string ip;
  std::string holder;  // "a:<address>" until a request is admitted
  int watch = -1;
  Stage stage = Stage::unpaired;
  bool pc = false;
  bool busy = false;     // a request is being served on it
  bool counted = true;   // false once shut down to make room: it counts no more
  Clock::time_point born;
  Clock::time_point idle_since;
};

std::mutex g_places_lock;  // guards everything below; never held with another lock
std::map<std::uint64_t, Place> g_places;
std::uint64_t g_next_place = 0;

std::string address_holder(const std::string& ip) { return "a:" + ip; }

void shut_locked(Place& p) {
  ::shutdown(p.watch, SHUT_RDWR);
  if (p.counted) --g_live_connections;
  p.counted = false;
}

// Which places a count or a choice looks at.
struct Pool {
  std::optional<Stage> stage;  // one stage, or every stage but the PC's
  const std::string* ip = nullptr;
  const std::string* holder = nullptr;
  bool has(const Place& p) const {
    if (!p.counted || p.pc) return false;
    if (stage && p.stage != *stage) return false;
    if (ip && p.ip != *ip) return false;
    if (holder && p.holder != *holder) return false;
    return true;
  }
};

int count_locked(const Pool& pool) {
  int n = 0;
  for (const auto& [id, p] : g_places) n += pool.has(p) ? 1 : 0;
  return n;
}

// Makes room in a pool that is full for a newcomer of holder `mine`: shuts the connection idle
// longest of whoever holds the most places of it, passing over connections being served, a
// holder's newest connection while it is younger than PLACE_SHIELD_MS, and holders with fewer
// places than the newcomer's holder has once it is in. False (nothing shut) when there is
// none such: the newcomer is the one turned away. `except`: a place never chosen (the
// newcomer's own).
bool make_room_locked(const Pool& pool, const std::string& mine, std::uint64_t except = 0) {
  std::map<std::string, std::pair<int, Clock::time_point>> held;  // places, newest birth
  for (const auto& [id, p] : g_places)
    if (pool.has(p)) {
      auto& h = held[p.holder];
      if (h.first++ == 0 || p.born > h.second) h.second = p.born;
    }
  const int own = held.count(mine) ? held[mine].first : 0;
  const auto now = Clock::now();
  const auto shield = std::chrono::milliseconds(PLACE_SHIELD_MS);
  // Holders from the most places down; a holder whose connections are all busy or shielded
  // gives way to the next.
  std::vector<std::pair<int, std::string>> order;
  for (const auto& [h, n] : held)
    if (h != mine && n.first >= own + 1) order.emplace_back(n.first, h);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [n, h] : order) {
    const Clock::time_point newest = held[h].second;
    Place* pick = nullptr;
    for (auto& [id, p] : g_places) {
      if (id == except || !pool.has(p) || p.holder != h || p.busy) continue;
      if (p.born == newest && now - p.born < shield) continue;
      if (!pick || p.idle_since < pick->idle_since) pick = &p;
    }
    if (pick) {
      shut_locked(*pick);
      return true;
    }
  }
  return false;
}

// Shuts the connection idle longest of a pool (not `except`, and, unless `young_too`, not the
// pool's newest while it is younger than PLACE_SHIELD_MS); false when it has none such.
bool shut_own_idle_locked(const Pool& pool, std::uint64_t except, bool young_too) {
  const auto now = Clock::now();
  std::optional<Clock::time_point> newest;
  for (const auto& [id, p] : g_places)
    if (id != except && pool.has(p) && (!newest || p.born > *newest)) newest = p.born;
  Place* pick = nullptr;
  for (auto& [id, p] : g_places) {
    if (id == except || !pool.has(p) || p.busy) continue;
    if (!young_too && p.born == *newest && now - p.born < std::chrono::milliseconds(PLACE_SHIELD_MS)) continue;
    if (!pick || p.idle_since < pick->idle_since) pick = &p;
  }
  if (!pick) return false;
  shut_locked(*pick);
  return true;
}

// Whether a place of `stage` for ip fits, making room where the rules allow. Caller holds the
// lock. `except`: the place itself when it moves from one stage to the next.
bool fit_locked(const std::string& ip, Stage stage, std::uint64_t except) {
  const std::string mine = address_holder(ip);
  const int cap_all = stage == Stage::handshake ? MAX_HANDSHAKES : MAX_UNPAIRED_CONNECTIONS;
  const int cap_one = stage == Stage::handshake ? MAX_HANDSHAKES_PER_ADDRESS : MAX_UNPAIRED_PER_ADDRESS;
  auto others = [&](const Pool& pool) {
    int n = count_locked(pool);
    if (except) {
      auto it = g_places.find(except);
      if (it != g_places.end() && pool.has(it->second)) --n;
    }
    return n;
  };
  // The address's own share: its own connection idle longest makes room.
  if (others(Pool{stage, &ip, nullptr}) >= cap_one && !shut_own_idle_locked(Pool{stage, &ip, nullptr}, except, false))
    return false;
  if (others(Pool{stage, nullptr, nullptr}) >= cap_all && !make_room_locked(Pool{stage, nullptr, nullptr}, mine, except))
    return false;
  if (except == 0) {
    // A new connection: the caps of all places and of the address, whatever their stage.
    if (others(Pool{std::nullopt, &ip, nullptr}) >= MAX_CONNECTIONS_PER_ADDRESS) return false;
    if (g_live_connections.load() >= MAX_CONNECTIONS && !make_room_locked(Pool{}, mine)) return false;
  }
  return true;
}

// Takes a place for a new connection from ip (in its TLS handshake when it has one): its id, or
// 0 (nothing taken) when it does not fit.
std::uint64_t take_place(const std::string& ip, int fd, bool tls) {
  std::lock_guard<std::mutex> g(g_places_lock);
  const Stage stage = tls ? Stage::handshake : Stage::unpaired;
  if (!fit_locked(ip, stage, 0)) return 0;
  int watch = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch < 0) return 0;
  const std::uint64_t id = ++g_next_place;
  Place p;
  p.ip = ip;
  p.holder = address_holder(ip);
  p.watch = watch;
  p.stage = stage;
  p.born = p.idle_since = Clock::now();
  g_places.emplace(id, std::move(p));
  ++g_live_connections;
  return id;
}

// A connection's handshake is done: it takes a place with nothing admitted yet, or false (it
// ends).
bool place_handshake_done(std::uint64_t id) {
  std::lock_guard<std::mutex> g(g_places_lock);
  auto it = g_places.find(id);
  if (it == g_places.end() || !it->second.counted) return false;
  if (!fit_locked(it->second.ip, Stage::unpaired, id)) return false;
  it->second.stage = Stage::unpaired;
  it->second.born = it->second.idle_since = Clock::now();
  return true;
}

void release_place(std::uint64_t id) {
  std::lock_guard<std::mutex> g(g_places_lock);
  auto it = g_places.find(id);
  if (it == g_places.end()) return;
  if (it->second.counted) --g_live_connections;
  ::close(it->second.watch);
  g_places.erase(it);
}

// The place of the connection this thread serves (0: none), and who it was last noted as.
thread_local std::uint64_t t_place = 0;
thread_local std::string t_holder;

bool pair_place(std::uint64_t id, const std::string& holder) {
  std::lock_guard<std::mutex> g(g_places_lock);
  auto it = g_places.find(id);
  if (it == g_places.end() || !it->second.counted) return true;
  Place& p = it->second;
  p.stage = Stage::paired;
  p.holder = holder.empty() ? std::string("pc") : "h:" + holder;
  p.pc = holder.empty();
  if (p.pc) return true;
  // A holder keeps at most its share: its connection idle longest (young or not: they are all
  // its own) gives way, or, when all are busy, this one closes after its answer.
  const Pool mine{Stage::paired, nullptr, &p.holder};
  if (count_locked(mine) > MAX_CONNECTIONS_PER_HOLDER && !shut_own_idle_locked(mine, id, true)) return false;
  return true;
}

void set_busy(std::uint64_t id, bool busy) {
  std::lock_guard<std::mutex> g(g_places_lock);
  auto it = g_places.find(id);
  if (it == g_places.end()) return;
  it->second.busy = busy;
  if (!busy) it->second.idle_since = Clock::now();
}

// Holds a connection's place for as long as its thread serves. Declared before the connection
// itself, it gives the place back only after the socket's own descriptor is closed.
struct LiveConnection {
  explicit LiveConnection(std::uint64_t id) : id_(id) {
    t_place = id;
    t_holder.clear();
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

bool note_connection_paired(const std::string& holder) {
  if (t_place == 0) return true;
  const std::string key = holder.empty() ? std::string("\x01pc") : holder;
  if (t_holder == key) return true;
  t_holder = key;
  return pair_place(t_place, holder);
}

void note_connection_busy(bool busy) {
  if (t_place != 0) set_busy(t_place, busy);
}

int unpaired_connections() {
  std::lock_guard<std::mutex> g(g_places_lock);
  return count_locked(Pool{Stage::unpaired, nullptr, nullptr});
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
      prepare_tls_reads(ssl.get());
      // A client that never finishes its handshake holds only its own thread, and not for long.
      if (!handshake(ssl.get(), cfd) || !place_handshake_done(place)) {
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
    const std::uint64_t place = take_place(ipbuf, cfd, bool(tls_));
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
