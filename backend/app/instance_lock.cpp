// The single-instance lock and its notify server.
#include "backend/app/instance_lock.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/http/connection.h"
#include "backend/http/exchange.h"
#include "backend/http/listener.h"
#include "backend/runtime/runtime.h"
#include "backend/store/parts.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/wire_json.h"
#include "platform/process.h"

namespace meridoka::app {

namespace {

std::mutex kind_mutex;
std::string INSTANCE_KIND = "console";
std::atomic<bool> WINDOW_ALIVE{false};
std::mutex show_mutex;
std::function<void()> show_callback;
// Held until the process ends, never destroyed.
http::VernoServer* lock_srv = nullptr;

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
  return a.header("Host") == "127.0.0.1:" + std::to_string(runtime::run().LOCK_PORT) && !a.has_header("Origin") &&
         !a.has_header("Sec-Fetch-Site");
}

void notify_reply(http::Exchange& a) {
  // The body is not used; a small one is read away so that the connection can go on.
  a._drain_req(65536);
  if (!from_own_program(a)) {
    const std::string body = "{\"ok\": false}";
    a.close_connection = true;
    try {
      a.write_raw(http::Exchange::status_head(403) +
                  "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    } catch (...) {
      // The caller has gone: nothing more to tell it.
    }
    return;
  }
  std::string p = a.target().substr(0, a.target().find('?'));
  if ((p == "/show" || p == "/ping" || p == "/") && window_alive()) {
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> g(show_mutex);
      cb = show_callback;
    }
    if (cb) {
      try {
        cb();
      } catch (const std::exception& e) {
        // The asking copy still gets its answer; the window just did not come up.
        base::log_line(std::string("raising the window failed: ") + e.what());
      } catch (...) {
        base::log_line("raising the window failed");
      }
    }
  }
  std::string body = base::wire_dump(probe());
  std::string head = http::Exchange::status_head(200) + "Content-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  try {
    a.write_raw(head + body);
  } catch (const http::ConnectionLost&) {
    // The asking copy went away before it read the answer: nothing to do about it.
  }
}

const http::Methods& notify_methods() {
  static const http::Methods m{notify_reply, notify_reply, nullptr, nullptr};
  return m;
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

bool acquire_instance_lock() {
  if (base::env_or("TALVERNIX_ALLOW_MULTI", "") == "1") return true;
  http::ConnHandler h = [](http::Conn& c, const std::string& ip, int port) {
    http::serve_connection(c, ip, port, notify_methods());
  };
  auto s = http::VernoServer::create("127.0.0.1", runtime::run().LOCK_PORT, std::move(h));
  if (!s) return false;
  lock_srv = s.release();
  http::serve_in_background(lock_srv);
  // The copy that holds the lock owns the received folder: the partial files of an earlier run,
  // which no record of this run can continue, go before any phone can upload.
  store::sweep_leftover_parts();
  return true;
}

namespace {

std::once_flag curl_once;

struct CurlFree {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

constexpr std::size_t PROBE_MAX = 1 << 20;

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  std::size_t bytes = size * n;
  if (s->size() + bytes > PROBE_MAX) return 0;  // a probe answer is small: anything larger is not ours
  s->append(data, bytes);
  return bytes;
}

}  // namespace

std::optional<Json> bring_running_instance_front(double timeout) {
  try {
    long ms = long(timeout * 1000);
    if (ms <= 0) ms = 1;
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::nullopt;
    const std::string url = "http://127.0.0.1:" + std::to_string(runtime::run().LOCK_PORT) + "/show";
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    std::string body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // One limit for the whole probe: a holder that takes the connection and never answers
    // costs the start-up that limit, not twice it.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // Only a 2xx answer carries a probe.
    if (code < 200 || code > 299) return std::nullopt;
    Json v = Json::parse(body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const std::exception& e) {
    base::log_line(std::string("probe of the running copy failed: ") + e.what());
    return std::nullopt;
  }
}

bool lock_port_free(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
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

bool kill_stale_instance(long pid) {
  try {
    if (!platform::is_own_copy(pid)) return false;
    platform::end_process_tree(pid);
    for (int i = 0; i < 24; ++i) {
      if (lock_port_free(runtime::run().LOCK_PORT)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  } catch (const std::exception& e) {
    base::log_line(std::string("ending the stale copy failed: ") + e.what());
  }
  return false;
}

}  // namespace meridoka::app
