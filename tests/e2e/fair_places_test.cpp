// Connection places shared fairly: a flood of connections from many addresses that send nothing
// (plain and TLS) leaves room for new scans and for paired phones' new connections, and one
// phone's admitted connections are held to its share.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

namespace meridoka::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* PAIR = "Fair_Places-Token1";

MeridokaProcess::Options with_pair() {
  MeridokaProcess::Options o;
  o.env["TALVERNIX_PAIR"] = PAIR;
  return o;
}

// A connection from src to 127.0.0.1:port that is given no byte; -1 when it could not be made
// at once (the listener's queue full).
int raw_connect(const std::string& src, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, src.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, PC_IP, &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 200) != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections from 32 addresses (127.0.0.10 up), to the HTTP and the HTTPS port in turn, that
// send nothing and are held until the program closes them; each address connects again at once,
// several thousand connections a second in all.
class Flood {
 public:
  Flood(int http_port, int https_port) {
    for (int i = 0; i < 32; ++i)
      threads_.emplace_back([this, i, http_port, https_port] { run("127.0.0." + std::to_string(10 + i), http_port, https_port); });
  }
  ~Flood() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Connections of the flood that the program closed (to make room, or turned away).
  int closed_by_program() const { return closed_.load(); }
  int made() const { return made_.load(); }

 private:
  void run(const std::string& src, int http_port, int https_port) {
    std::vector<int> open;
    bool tls = false;
    while (!stop_) {
      // The connections the program closed are let go.
      for (std::size_t i = 0; i < open.size();) {
        char c;
        long r = ::recv(open[i], &c, 1, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ++closed_;
          ::close(open[i]);
          open[i] = open.back();
          open.pop_back();
        } else {
          ++i;
        }
      }
      if (open.size() < 40) {
        int fd = raw_connect(src, tls ? https_port : http_port);
        tls = !tls;
        if (fd >= 0) {
          ++made_;
          open.push_back(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    for (int fd : open) ::close(fd);
  }
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::atomic<int> made_{0};
  std::vector<std::thread> threads_;
};

bool wait_for(const std::function<bool()>& ok, double seconds) {
  const auto until = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (!ok()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A new connection that, like a phone on Wi-Fi, sends its request 50 ms after its connect;
// its answer's status, or 0 when it got none.
int late_request(HttpClient& c, const std::string& target, const std::vector<std::pair<std::string, std::string>>& h) {
  if (!c.connect()) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto r = c.request("GET", target, h, {}, 10.0);
  return r ? r->status : 0;
}

TEST(FairPlaces, FloodOfAddressesLeavesRoomForScansAndPairedPhones) {
  // A request written to a connection the program closed must fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  MeridokaProcess p(with_pair());
  const std::string cookie = pair_cookie(p.port(), "127.0.0.3");
  ASSERT_FALSE(cookie.empty());
  const int https = p.port() + 1;
  const std::filesystem::path ca = p.data() / "pki" / "ca.pem";
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(ca); }, 10));
  const auto begun = Clock::now();
  Flood flood(p.port(), https);
  // The flood fills the places until the program closes its connections; and its connections
  // are past the age at which one may be closed to make room (2 s).
  ASSERT_TRUE(wait_for([&] { return flood.closed_by_program() > 300; }, 20))
      << "the flood made " << flood.made() << " connections and lost " << flood.closed_by_program();
  std::this_thread::sleep_until(begun + std::chrono::milliseconds(2500));
  int scans = 0, phones = 0, tls = 0;
  for (int i = 0; i < 20; ++i) {
    // Each scan is a new phone's, from an address of its own.
    HttpClient scan(p.port(), "127.0.0." + std::to_string(50 + i));
    const int s = late_request(scan, std::string("/s/") + PAIR, {});
    scans += s > 0 && s < 500 ? 1 : 0;
    HttpClient phone(p.port(), "127.0.0.3");
    phones += late_request(phone, "/api/list", {{"Cookie", cookie}}) == 200 ? 1 : 0;
    if (i % 2 == 0) {
      HttpClient secure(https, PHONE_IP);
      secure.use_tls(ca, "127.0.0.1");
      tls += late_request(secure, "/health", {}) == 200 ? 1 : 0;
    }
  }
  const int lost = flood.closed_by_program();
  flood.stop();
  EXPECT_EQ(scans, 20) << "new scans served";
  EXPECT_EQ(phones, 20) << "a paired phone's new connections served";
  EXPECT_EQ(tls, 10) << "new HTTPS connections served";
  EXPECT_GT(lost, 300);
}

// One phone (one session) opening many kept-alive connections, each admitted once, keeps at most
// its share of them; another phone is served all the while.
TEST(FairPlaces, OnePhoneKeepsItsShareOfConnections) {
  MeridokaProcess p(with_pair());
  const std::string greedy = pair_cookie(p.port(), "127.0.0.3");
  const std::string other = pair_cookie(p.port(), "127.0.0.4");
  ASSERT_FALSE(greedy.empty());
  ASSERT_FALSE(other.empty());
  std::vector<std::unique_ptr<HttpClient>> conns;
  for (int i = 0; i < 30; ++i) {
    conns.push_back(std::make_unique<HttpClient>(p.port(), "127.0.0.3"));
    auto r = conns.back()->get("/api/list", {{"Cookie", greedy}});
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
  }
  int open = 0;
  for (auto& c : conns) open += c->closed_by_peer(0.3) ? 0 : 1;
  EXPECT_LE(open, 12) << "connections one phone keeps";
  EXPECT_GE(open, 6) << "a browser's six stay";
  // The connections it kept still serve it, and the other phone is served.
  for (auto& c : conns)
    if (c->connected()) {
      auto r = c->get("/api/list", {{"Cookie", greedy}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
  HttpClient o(p.port(), "127.0.0.4");
  auto r = o.get("/api/list", {{"Cookie", other}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace meridoka::testing
