// The update check offered to phones, against a manifest served on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "backend/runtime/runtime.h"
#include "backend/runtime/update_check.h"
#include "base/clock.h"
#include "tests/support/test_env.h"

namespace mt = meridoka::testing;
using meridoka::Json;
using namespace meridoka::runtime;

namespace {

// A one-answer-per-connection HTTP server on 127.0.0.1 that counts its requests.
class ManifestServer {
 public:
  explicit ManifestServer(std::function<std::string(const std::string&)> answer)
      : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~ManifestServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/meridokadownload/version.json") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int hits() const { return hits_; }

 private:
  void loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      ++hits_;
      std::string path = req.substr(4, req.find(' ', 4) - 4);
      std::string out = answer_(path);
      (void)!write(c, out.data(), out.size());
      close(c);
    }
  }
  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> hits_{0};
  std::thread thread_;
};

std::string ok_json(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_update_check_for_test();
    set_pc_version_source([] { return std::string("2.8.4"); });
  }
  void TearDown() override {
    meridoka::base::set_clock_for_test(nullptr);
    set_pc_version_source(nullptr);
    reset_update_check_for_test();
  }
  mt::ScopedEnv env_;
};

}  // namespace

TEST(VerGt, ComparesTheFirstFourNumbers) {
  struct Case {
    const char *a, *b;
    bool gt;
  } cases[] = {
      {"2.7.1", "2.6", true},     {"2.6", "2.7.1", false},   {"2.8.0", "2.8", false},
      {"2.8", "2.8.0.0", false},  {"1.2.3.4.9", "1.2.3.4.1", false},
      {"v2.8.5", "2.8.4", true},  {"2.8.4-beta", "2.8.4", false},
      {"2.8.4-rc1", "2.8.4", true}, {"2.10", "2.9", true},   {"02.9", "2.10", false},
      {"beta", "2.8.4", true},    {"2.8.4", "beta", false},  {"abc", "abd", false},
      {"99999999999999999999999", "2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(_ver_gt(c.a, c.b), c.gt) << c.a << " > " << c.b;
}

TEST_F(UpdateCheck, ReportsTheManifestAndCachesEvenAFailure) {
  ManifestServer srv([](const std::string&) {
    return ok_json(R"({"version": "2.9.0", "url": "https://x.example/MERIDOKA.exe",
                       "apk": 31, "apk_url": "http://x.example/m.apk", "download": "ignored"})");
  });
  env_.set("QW_UPDATE_URL", srv.url());
  double t = 1'000'000.0;
  meridoka::base::set_clock_for_test([&] { return t; });

  Json r = newver_reply("  30 ");
  EXPECT_EQ(r.dump(),
            R"({"ok":true,"cur":"2.8.4","latest":"2.9.0","new":true,)"
            R"("exe_url":"https://x.example/MERIDOKA.exe","apk_cur":"30","apk_latest":"31",)"
            R"("apk_new":true,"apk_url":"http://x.example/m.apk"})");
  EXPECT_EQ(srv.hits(), 1);

  t += 1799;
  newver_reply("");
  EXPECT_EQ(srv.hits(), 1);
  t += 1;
  newver_reply("");
  EXPECT_EQ(srv.hits(), 2);
}

TEST_F(UpdateCheck, UnusableManifestsLeaveTheFieldsEmpty) {
  struct Case {
    std::string response;
  } cases[] = {
      {ok_json("[1, 2]")},
      {ok_json("not json")},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 17\r\nConnection: close\r\n\r\n{\"version\":\"9.9\"}"},
      {""},  // connection closed without an answer
  };
  for (const auto& c : cases) {
    reset_update_check_for_test();
    ManifestServer srv([&](const std::string&) { return c.response; });
    env_.set("QW_UPDATE_URL", srv.url());
    Json r = newver_reply("1.0");
    EXPECT_EQ(r.dump(),
              R"({"ok":true,"cur":"2.8.4","latest":"","new":false,"exe_url":"","apk_cur":"1.0",)"
              R"("apk_latest":"","apk_new":false,"apk_url":""})")
        << c.response;
    // The failure is cached: no second attempt within half an hour.
    newver_reply("");
    EXPECT_EQ(srv.hits(), 1);
  }
}

TEST_F(UpdateCheck, ValuesAsTextAndOnlyWebLinksRelayed) {
  ManifestServer srv([](const std::string& path) {
    if (path == "/old") return std::string("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
    return ok_json(R"J({"version": 3, "url": "javascript:alert(1)", "apk": "",
                       "apk_url": "file:///etc/passwd", "x": ")J" "\xff" R"J("})J");
  });
  env_.set("QW_UPDATE_URL", srv.url("/old"));
  set_pc_version_source(nullptr);
  Json r = newver_reply("");
  EXPECT_EQ(r.dump(),
            R"({"ok":true,"cur":"","latest":"3","new":false,"exe_url":"","apk_cur":"",)"
            R"("apk_latest":"3","apk_new":false,"apk_url":""})");
  EXPECT_EQ(srv.hits(), 2);  // the redirect was followed
}

TEST_F(UpdateCheck, EmptySettingSelectsTheDefaultAddress) {
  env_.set("QW_UPDATE_URL", "");
  EXPECT_EQ(update_src(), DEFAULT_UPDATE_SRC);
  reset_update_check_for_test();
  env_.set("QW_UPDATE_URL", "  ");
  EXPECT_EQ(update_src(), "  ");
}
