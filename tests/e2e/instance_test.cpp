// One copy at a time: the lock port, the notify answers, a second copy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/support/e2e.h"

namespace meridoka::testing {
namespace {

// Runs real copies of the program and checks that the lock port admits one at a time. A copy that
// finds the port taken is expected to print this notice and exit 0, whether a sibling or an
// unrelated socket holds it. The tests start the holder first, point a later process at the same
// port through Options, then wait for its exit before reading output or probing ports. The notice
// is matched as a substring, so other output around it is allowed.
const char* ALREADY = "  这台电脑上已经有一份 MERIDOKA 在运行了，不必重复启动。\n";

// A listening socket on 127.0.0.1:port held by the test: "another program".
struct Holder {
  int fd = -1;
  // Nothing here calls accept: the kernel completes up to a small backlog of connections, but a
  // client that sends a request gets no reply.
  explicit Holder(int port, const char* addr = "127.0.0.1") {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, addr, &sa.sin_addr);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 4) == 0;
  }
  ~Holder() { ::close(fd); }
  // The initializer runs before the constructor body, so the bind and listen result assigned there
  // is what remains.
  bool ok = false;
};

bool listening(int port) {
  HttpClient c(port, PC_IP);
  return c.connect();
}

TEST(Instance, NotifyAnswersEveryPathAndRaisesNothingInConsoleMode) {
  MeridokaProcess p;
  // Compared as an exact string, so key order and the spaces after colons and commas matter, as
  // does the pid of this very process.
  std::string want_body = "{\"ok\": true, \"app\": \"MERIDOKA\", \"pid\": " + std::to_string(p.pid()) +
                          ", \"kind\": \"console\", \"win\": false}";
  HttpClient c(p.lock_port(), PC_IP);
  for (const char* m : {"GET", "POST"}) {
    for (const char* path : {"/show", "/show?x=1", "/ping", "/", "/SHOW", "/show/", "/status"}) {
      auto r = c.request(m, path, {{"Content-Type", "application/json"}}, std::string(m) == "POST" ? "{}" : "");
      ASSERT_TRUE(r) << m << " " << path;
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, want_body);
      // Vector equality fixes the order of the headers too, and one extra header fails the test.
      EXPECT_EQ(r->names(), (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length"}));
      EXPECT_EQ(r->header("Content-Type"), "application/json");
      EXPECT_EQ(r->header("Content-Length"), std::to_string(want_body.size()));
    }
  }
  HttpClient put(p.lock_port(), PC_IP);
  auto r = put.request("PUT", "/show");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 501);
}

TEST(Instance, SecondCopyLeavesWithoutBindingAnyPort) {
  MeridokaProcess first;
  MeridokaProcess::Options o;
  o.lock_port = first.lock_port();
  // This copy is expected to exit instead of serving, so there is no readiness to wait for.
  o.wait_ready = false;
  MeridokaProcess second(o);
  EXPECT_EQ(second.wait_exit(10), 0);
  EXPECT_NE(second.output().find(ALREADY), std::string::npos) << second.output();
  EXPECT_FALSE(listening(second.port()));
  EXPECT_FALSE(listening(second.port() + 1));
  // The first copy must still serve after the second has come and gone.
  auto h = http_once(first.port(), "GET", "/health");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
}

TEST(Instance, AllowMultiOnlyWithExactlyOne) {
  MeridokaProcess first;
  // Near misses: "01" equals 1 as a number but must still be refused, so the value is matched as
  // text.
  for (const char* v : {"true", "yes", "01"}) {
    MeridokaProcess::Options o;
    o.lock_port = first.lock_port();
    o.wait_ready = false;
    o.env["TALVERNIX_ALLOW_MULTI"] = v;
    MeridokaProcess other(o);
    EXPECT_EQ(other.wait_exit(10), 0) << v;
    EXPECT_NE(other.output().find(ALREADY), std::string::npos) << v;
  }
  MeridokaProcess::Options o;
  o.lock_port = first.lock_port();
  // wait_ready keeps its default here, since this copy is expected to stay up beside the first on
  // the same lock port.
  o.env["TALVERNIX_ALLOW_MULTI"] = "1";
  MeridokaProcess beside(o);
  EXPECT_TRUE(beside.running());
  auto h = http_once(beside.port(), "GET", "/health");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
}

TEST(Instance, AnotherProgramOnTheLockPortCountsAsRunning) {
  int lock = free_port_range(1);
  Holder other(lock);
  ASSERT_TRUE(other.ok);
  MeridokaProcess::Options o;
  o.lock_port = lock;
  o.wait_ready = false;
  MeridokaProcess p(o);
  EXPECT_EQ(p.wait_exit(10), 0);
  EXPECT_NE(p.output().find(ALREADY), std::string::npos) << p.output();
  EXPECT_FALSE(listening(p.port()));
}

}  // namespace
}  // namespace meridoka::testing
