// The single-instance lock and its notify server.
#include "backend/web/instance_lock.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "backend/web/app_state.h"
#include "backend/http/conn.h"
#include "backend/http/exchange.h"
#include "backend/http/connection.h"
#include "backend/http/listener.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/wire_json.h"
#include "backend/runtime/runtime.h"

namespace meridoka::web {

namespace {

// Guards INSTANCE_KIND, which is read while notify requests are answered and may be set from
// another thread.
std::mutex kind_mutex;
std::string INSTANCE_KIND = "console";
std::atomic<bool> WINDOW_ALIVE{false};
// Guards show_callback only while it is copied or replaced, never while it runs.
std::mutex show_mutex;
std::function<void()> show_callback;
// Held until the process ends, never destroyed.
http::VernoServer* lock_srv = nullptr;

// The answer to a second start: it names the program, its pid and kind, and says whether a window
// is up.
Json probe() {
  Json r = Json::object();
  r["ok"] = true;
  r["app"] = "MERIDOKA";
  r["pid"] = static_cast<long>(::getpid());
  r["kind"] = instance_kind();
  r["win"] = window_alive();
  return r;
}

// Only this machine's own programs talk to the lock port: they name it by its loopback
// address and send neither Origin nor Sec-Fetch-Site, which every browser adds. A web page (a
// cross-site request, or a rebound host name) gets no answer it could use and raises nothing.
bool from_own_program(const http::Exchange& a) {
  // The Host text must match to the last character, port included, so "localhost" with the right
  // port is refused too. The request built in bring_running_instance_front satisfies all three
  // conditions.
  return a.header("Host") == "127.0.0.1:" + std::to_string(runtime::LOCK_PORT) && !a.has_header("Origin") &&
         !a.has_header("Sec-Fetch-Site");
}

void notify_reply(http::Exchange& a) {
  // The body is not used; a small one is read away so that the connection can go on.
  a._drain_req(65536);
  if (!from_own_program(a)) {
    const std::string body = "{\"ok\": false}";
    // A refused caller does not keep the connection, and the 403 body carries nothing about this
    // instance.
    a.close_connection = true;
    try {
      a.write_raw(http::Exchange::status_head(403) +
                  "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    } catch (...) {
    }
    return;
  }
  std::string p = a.target().substr(0, a.target().find('?'));
  // All three paths raise the window, but only while one is alive. Any other path skips this step
  // and still receives the probe.
  if ((p == "/show" || p == "/ping" || p == "/") && window_alive()) {
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> g(show_mutex);
      // The callback is copied so that it runs without the mutex; one that calls set_show_callback
      // would otherwise deadlock.
      cb = show_callback;
    }
    if (cb) {
      try {
        cb();
      } catch (...) {
      }
    }
  }
  // Built after the callback, so "win" reflects the state once the window has been raised.
  std::string body = base::wire_dump(probe());
  std::string head = http::Exchange::status_head(200) + "Content-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  try {
    a.write_raw(head + body);
  } catch (...) {
  }
}

const http::Methods& notify_methods() {
  // The first two slots share one handler and the last two stay null. The table is static, so the
  // returned reference stays valid for the rest of the process.
  static const http::Methods m{notify_reply, notify_reply, nullptr, nullptr};
  return m;
}

// Connects to the loopback address without blocking longer than timeout_ms. Returns a blocking
// descriptor that the caller owns, or -1 with the socket closed.
int connect_with_timeout(int port, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(std::uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // EINPROGRESS is the normal result of a non-blocking connect; other errors are final.
  if (r != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  if (r != 0) {
    pollfd p{fd, POLLOUT, 0};
    // Anything but 1 means that the time ran out (0) or poll failed (-1).
    if (::poll(&p, 1, timeout_ms) != 1) {
      ::close(fd);
      return -1;
    }
    // Writability alone does not mean success: a refused connection also wakes poll, and SO_ERROR
    // holds the real outcome.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ::close(fd);
      return -1;
    }
  }
  // Blocking mode is restored, leaving the other flags as they are.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void set_instance_kind(const std::string& kind) {
  std::lock_guard<std::mutex> g(kind_mutex);
  INSTANCE_KIND = kind;
}

std::string instance_kind() {
  std::lock_guard<std::mutex> g(kind_mutex);
  return INSTANCE_KIND;
}

void set_window_alive(bool alive) { WINDOW_ALIVE = alive; }
bool window_alive() { return WINDOW_ALIVE; }

void set_show_callback(std::function<void()> cb) {
  std::lock_guard<std::mutex> g(show_mutex);
  show_callback = std::move(cb);
}

// Holding the port is the lock: a second process cannot listen on it, and the system frees it when
// this one ends, so no stale lock file can remain. False means the listener could not be created.
bool acquire_instance_lock() {
  // With this setting nothing is bound, so true does not always mean that the lock is held.
  if (base::env_or("TALVERNIX_ALLOW_MULTI", "") == "1") return true;
  http::ConnHandler h = [](http::Conn& c, const std::string& ip, int port) {
    http::serve_connection(c, ip, port, notify_methods());
  };
  auto s = http::VernoServer::create("127.0.0.1", runtime::LOCK_PORT, std::move(h));
  if (!s) return false;
  // Released from its owner because the detached thread below uses the server until the process
  // ends.
  lock_srv = s.release();
  http::VernoServer* raw = lock_srv;
  std::thread([raw] {
    try {
      raw->serve_forever();
    } catch (...) {
    }
  }).detach();
  return true;
}

// Asks the instance holding the lock port to show itself and returns its probe, or nothing on any
// failure. The timeout applies to the connect and to each read separately, so the whole call can
// take longer.
std::optional<Json> bring_running_instance_front(double timeout) {
  try {
    int ms = int(timeout * 1000);
    // Fractions below a millisecond become 0 in the conversion and are raised to 1.
    if (ms <= 0) ms = 1;
    int fd = connect_with_timeout(runtime::LOCK_PORT, ms);
    if (fd < 0) return std::nullopt;
    http::Conn conn(fd);
    std::string req = "POST /show HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(runtime::LOCK_PORT) +
                      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    if (!conn.write_all(req.data(), req.size())) return std::nullopt;
    std::string resp;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    // Stays -1 until a valid Content-Length is seen; without one the body runs until the other
    // side closes.
    std::int64_t want = -1;
    while (true) {
      if (head_end != std::string::npos && want >= 0 && resp.size() - head_end >= std::size_t(want)) break;
      long n = conn.read_some(buf, sizeof buf, ms);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      resp.append(buf, std::size_t(n));
      // An answer above 1 MiB cannot be a probe, and the limit keeps a foreign program on this
      // port from filling memory.
      if (resp.size() > (1 << 20)) return std::nullopt;
      if (head_end == std::string::npos) {
        auto e = resp.find("\r\n\r\n");
        if (e == std::string::npos) continue;
        // Skips the 4 bytes of the blank line, so head_end is the index of the first body byte.
        head_end = e + 4;
        std::string head = base::ascii_lower(resp.substr(0, e));
        auto cl = head.find("\r\ncontent-length:");
        if (cl != std::string::npos) {
          auto eol = head.find("\r\n", cl + 2);
          // "\r\ncontent-length:" is 17 characters, so the value starts at cl + 17. eol is npos
          // when this is the last header, because head was cut before its closing line break.
          auto v = base::parse_int(head.substr(cl + 17, eol == std::string::npos ? std::string::npos : eol - cl - 17));
          if (v && *v >= 0) want = *v;
        }
      }
    }
    if (head_end == std::string::npos) return std::nullopt;
    // Only a 2xx answer carries a probe.
    if (resp.size() < 12 || resp.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    auto sp = resp.find(' ');
    if (sp == std::string::npos || resp[sp + 1] != '2') return std::nullopt;
    std::string body = resp.substr(head_end);
    // Bytes beyond the announced length are dropped, as they would make the parse fail.
    if (want >= 0 && body.size() > std::size_t(want)) body.resize(std::size_t(want));
    // With exceptions switched off, broken JSON comes back as a discarded value, tested next.
    Json v = Json::parse(body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// Tries to bind the port and lets go of it at once, so the answer holds for that moment only.
// False also when no socket can be made.
bool lock_port_free(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Lets the bind succeed over connections still in TIME_WAIT; a socket that is listening on the
  // port still makes it fail.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(std::uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

namespace {

// The parent pid of a process from /proc/<pid>/stat, or -1.
long parent_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return -1;
  // The command name stands in parentheses and may itself contain blanks or ")", so the last ")"
  // is the only sure end. "42 (a) b) S 7 1" leaves "S 7 1", and field 1 is the parent, 7.
  auto rp = s.rfind(')');
  if (rp == std::string::npos || rp + 4 > s.size()) return -1;
  // ") S ppid ..."
  auto fields = base::split(s.substr(rp + 2), " ");
  if (fields.size() < 2) return -1;
  auto v = base::parse_int(fields[1]);
  return v ? long(*v) : -1;
}

// The process and its descendants, found by walking /proc.
std::vector<long> process_tree(long root) {
  // One snapshot of (pid, parent) pairs; processes started after this walk are not in it.
  std::vector<std::pair<long, long>> all;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      auto v = base::parse_int(e->d_name);
      if (!v || *v <= 0 || std::string(e->d_name).find_first_not_of("0123456789") != std::string::npos) continue;
      all.emplace_back(long(*v), parent_of(long(*v)));
    }
    ::closedir(d);
  }
  std::vector<long> tree{root};
  std::set<long> seen{root};
  // The list grows while it is walked, so each found child is searched for children in turn: with
  // 11 under 10 and 12 under 11, root 10 gives 10, 11, 12. An index is used because push_back may
  // move the elements, and seen keeps a pid from entering twice.
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto& [pid, ppid] : all)
      if (ppid == tree[i] && seen.insert(pid).second) tree.push_back(pid);
  return tree;
}

// A process of our user running our own executable.
bool is_own_copy(long pid) {
  // Refuses 0, negative numbers and init, since kill gives values below 1 a group meaning, and
  // refuses this process itself.
  if (pid <= 1 || pid == long(::getpid())) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  struct stat a {}, b {};
  if (::stat((proc + "/exe").c_str(), &a) != 0 || ::stat("/proc/self/exe", &b) != 0) return false;
  // Device and inode together identify the file, so the path it was started by does not matter; a
  // separate copy on disk counts as another program.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool kill_stale_instance(long pid) {
  try {
    if (!is_own_copy(pid)) return false;
    std::vector<long> tree = process_tree(pid);
    // The tree is collected before the first kill, because orphans get a new parent and could no
    // longer be found. This process is skipped in case it descends from the old one.
    for (long p : tree)
      if (p != long(::getpid())) ::kill(pid_t(p), SIGKILL);
    ::kill(pid_t(pid), SIGTERM);
    // Up to 24 tries 150 ms apart, about 3.6 seconds. The result tells whether the lock port
    // became free, not whether a signal arrived.
    for (int i = 0; i < 24; ++i) {
      if (lock_port_free(runtime::LOCK_PORT)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  } catch (...) {
  }
  return false;
}

}  // namespace meridoka::web
