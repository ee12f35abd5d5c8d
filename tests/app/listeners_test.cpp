// The listeners and the lock inside one process: the show callback of the notify server,
// start_background's errors, shutdown of the accept loop and of both phone listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/app/load.h"
#include "backend/app/instance_lock.h"
#include "backend/http/listener.h"
#include "backend/app/listeners.h"
#include "backend/runtime/runtime.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::app {
namespace {

using testing::HttpClient;
using testing::PC_IP;

class Listeners : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("TALVERNIX_HOME", home.path().string());
    env.set("TALVERNIX_ALLOW_MULTI", std::nullopt);
    env.set("TALVERNIX_PORT", std::to_string(testing::free_port_range(11)));
    env.set("TALVERNIX_LOCK_PORT", std::to_string(testing::free_port_range(1)));
    load_backend();
  }
  testing::TempDir home;
  testing::ScopedEnv env;
};

TEST_F(Listeners, ShowCallbackRunsOnlyForItsPathsAndALiveWindow) {
  std::atomic<int> shown{0};
  set_instance_kind("window");
  set_show_callback([&] { ++shown; });
  ASSERT_TRUE(acquire_instance_lock());
  HttpClient c(runtime::run().LOCK_PORT, PC_IP);
  auto ask = [&](const char* path) {
    auto r = c.request("POST", path, {{"Content-Type", "application/json"}}, "{}");
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  // Before the window exists nothing is raised.
  Json probe = ask("/show");
  EXPECT_EQ(probe["kind"], "window");
  EXPECT_EQ(probe["win"], false);
  EXPECT_EQ(shown.load(), 0);
  set_window_alive(true);
  struct Case {
    const char* path;
    int raises;
  } cases[] = {{"/show", 1}, {"/show?x=1", 1}, {"/ping", 1}, {"/", 1}, {"/SHOW", 0}, {"/show/", 0}, {"/status", 0}};
  for (const auto& k : cases) {
    int before = shown.load();
    Json p = ask(k.path);
    EXPECT_EQ(p["win"], true) << k.path;
    EXPECT_EQ(shown.load() - before, k.raises) << k.path;
  }
  // A callback that fails does not stop the answer.
  set_show_callback([] { throw std::runtime_error("window gone"); });
  EXPECT_EQ(ask("/show")["ok"], true);
  // The probe a second copy gets.
  auto front = bring_running_instance_front();
  ASSERT_TRUE(front);
  EXPECT_EQ((*front)["app"], "MERIDOKA");
  EXPECT_EQ((*front)["pid"], long(::getpid()));
  set_window_alive(false);
  EXPECT_EQ(ask("/show")["win"], false);
}

TEST_F(Listeners, StartBackgroundErrorsAndShutdown) {
  http::VernoServer* srv = start_background();
  ASSERT_NE(srv, nullptr);
  int http = runtime::run().PORT;
  auto h = testing::http_once(http, "GET", "/health");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  // The lock is held: a second start is AlreadyRunning with its message.
  try {
    start_background();
    ADD_FAILURE() << "no AlreadyRunning";
  } catch (const AlreadyRunning& e) {
    EXPECT_STREQ(e.what(), "已有 MERIDOKA 在运行");
  }
  // shutdown returns once the accept loop has stopped; then the port is closed.
  srv->shutdown();
  srv->server_close();
  HttpClient c(http, PC_IP);
  EXPECT_FALSE(c.connect());
}

// shutdown_servers stops both phone listeners: neither port takes a connection afterwards,
// while the instance lock is still held.
TEST_F(Listeners, ShutdownServersClosesTheHttpAndHttpsPorts) {
  ASSERT_NE(start_background(), nullptr);
  const int http = runtime::run().PORT, https = runtime::run().HTTPS_PORT;
  ASSERT_TRUE(testing::http_once(http, "GET", "/health"));
  ASSERT_GT(https, 0) << "the HTTPS listener did not start";
  EXPECT_TRUE(HttpClient(https, PC_IP).connect());
  shutdown_servers();
  EXPECT_FALSE(HttpClient(http, PC_IP).connect());
  EXPECT_FALSE(HttpClient(https, PC_IP).connect());
  EXPECT_FALSE(lock_port_free(runtime::run().LOCK_PORT));
}

TEST_F(Listeners, NoFreeHttpPortIsAStartupErrorAndTheLockStaysHeld) {
  std::vector<std::unique_ptr<http::VernoServer>> held;
  for (int p = runtime::run().PORT; p < runtime::run().PORT + 10; ++p) {
    held.push_back(http::VernoServer::create("0.0.0.0", p, [](http::Conn&, const std::string&, int) {}));
    ASSERT_TRUE(held.back());
  }
  int base = runtime::run().PORT;
  try {
    start_background();
    ADD_FAILURE() << "no start-up error";
  } catch (const AlreadyRunning&) {
    ADD_FAILURE() << "not AlreadyRunning";
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "8765–8774 端口都被占用了，请先关闭占用端口的程序");
  }
  EXPECT_EQ(runtime::run().PORT.load(), base);
  EXPECT_FALSE(lock_port_free(runtime::run().LOCK_PORT));
}

}  // namespace
}  // namespace meridoka::app
