// The backend load, the pairing-token test, the PC identifier, the connection status record,
// the LAN address and the guards of ending another copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "backend/phones/pairing.h"
#include "backend/phones/sessions.h"
#include "backend/store/folders.h"
#include "backend/app/load.h"
#include "backend/http/conn.h"
#include "backend/http/exchange.h"
#include "backend/app/instance_lock.h"
#include "backend/runtime/lan.h"
#include "backend/runtime/runtime.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"
#include "backend/phones/status.h"
#include "backend/api/routes.h"
#include "backend/http/connection.h"
#include "tests/support/run_values.h"

// POSIX leaves this declaration to the program. The spawning tests below need it: one hands it to
// the child as it is, the other copies its entries and adds one.
extern char** environ;

namespace meridoka::app {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(BackendLoad, DefaultsWithoutSettings) {
  TempDir home;
  ScopedEnv env;
  env.set("TALVERNIX_HOME", home.path().string());
  // Values set in the shell that runs the tests would otherwise replace the defaults expected
  // below.
  for (const char* v : {"TALVERNIX_PORT", "TALVERNIX_RECALL_SECS", "TALVERNIX_LOCK_PORT", "TALVERNIX_CODE",
                        "TALVERNIX_PAIR", "QW_UPDATE_URL"})
    env.set(v, std::nullopt);
  load_backend();
  EXPECT_EQ(runtime::run().PORT.load(), 8765);
  EXPECT_EQ(store::folders().RECALL_SECS, 120);
  EXPECT_EQ(runtime::run().LOCK_PORT, 8799);
  EXPECT_EQ(runtime::run().UPDATE_SRC, runtime::DEFAULT_UPDATE_SRC);
  EXPECT_TRUE(std::regex_match(runtime::run().INSTANCE, std::regex("[0-9a-f]{10}")));
  EXPECT_EQ(runtime::run().HTTPS_PORT.load(), 0);
  EXPECT_EQ(instance_kind(), "console");
  EXPECT_FALSE(window_alive());
  EXPECT_EQ(phones::status().get().hits, 0);
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "received"));
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "data"));
  std::string first_instance = runtime::run().INSTANCE;
  // Loading again in the same process is allowed and draws a new instance identifier.
  load_backend();
  EXPECT_NE(runtime::run().INSTANCE, first_instance);
}

TEST(BackendLoad, UpdateAddressIsUsedUntrimmedAndEmptyMeansDefault) {
  TempDir home;
  ScopedEnv env;
  env.set("TALVERNIX_HOME", home.path().string());
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {{"", runtime::DEFAULT_UPDATE_SRC}, {"   ", "   "}, {" http://127.0.0.1:9/v.json", " http://127.0.0.1:9/v.json"}};
  for (const auto& c : cases) {
    // The variable is read during the load, so each case sets it first and then loads again. Three
    // blanks stay three blanks; only the empty value falls back to the default.
    env.set("QW_UPDATE_URL", c.value);
    load_backend();
    EXPECT_EQ(runtime::run().UPDATE_SRC, c.want) << c.value;
  }
}

TEST(MachineId, StableHexAndNotTheRawId) {
  std::string a = runtime::machine_id(), b = runtime::machine_id();
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  std::string raw = testing::read_file("/etc/machine-id");
  // The length check matters: with an empty file the search text would be empty, which is found at
  // position 0, and the expectation would fail. Taking 32 characters also drops the trailing
  // newline.
  if (raw.size() >= 32) {
    EXPECT_EQ(a.find(raw.substr(0, 32)), std::string::npos);
  }
}

TEST(LanIp, AnIpv4Address) {
  std::string ip = runtime::lan_ip();
  EXPECT_TRUE(std::regex_match(ip, std::regex("\\d+\\.\\d+\\.\\d+\\.\\d+"))) << ip;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // 169.254 is the link-local range.
  EXPECT_NE(ip.rfind("169.254.", 0), 0u);
}

// Admitted requests through the real route table update the status record; refused ones not.
TEST(ConnStatusRecord, CountsEveryAdmittedRequestFromEveryThread) {
  const std::string TOKEN = phones::new_session();
  // The record is shared by the whole process, so hits left by earlier tests would add to the
  // exact count expected below.
  phones::status().reset();
  // Runs one complete exchange over a socket pair, with the server side on its own thread. The
  // client address is simply passed in, so any address can be used without a network.
  auto one = [](const std::string& ip, const std::string& request) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread srv([fd = sv[1], ip] {
      http::Conn c(fd);
      http::serve_connection(c, ip, 40000, api::phone_methods());
    });
    // The request passed in ends after its last header line, so this adds the final header and the
    // blank line. Asking to close lets the read loop below end when the server shuts its side.
    std::string req = request + "Connection: close\r\n\r\n";
    ASSERT_EQ(::send(sv[0], req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    char buf[4096];
    while (::recv(sv[0], buf, sizeof buf, 0) > 0) {
    }
    ::close(sv[0]);
    // Joining before returning means the request has been fully served, so its hit is already in
    // the record when the caller reads it.
    srv.join();
  };
  std::vector<std::thread> ts;
  // Eight threads send ten requests with a valid token and five without one. Only the first kind
  // counts, so 8 x 10 = 80 of the 120 are expected; an update lost between threads would show as a
  // smaller number.
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 10; ++j) one("127.0.0.2", "GET /f/zz?k=" + TOKEN + " HTTP/1.1\r\n");
      for (int j = 0; j < 5; ++j) one("127.0.0.2", "GET /zz HTTP/1.1\r\n");
    });
  for (auto& t : ts) t.join();
  phones::StatusSnapshot s = phones::status().get();
  EXPECT_EQ(s.hits, 80);
  EXPECT_EQ(s.last_ip, "127.0.0.2");
  EXPECT_GT(s.last_ts, 0.0);
  // The open routes do not count.
  one("127.0.0.2", "GET /health HTTP/1.1\r\n");
  EXPECT_EQ(phones::status().get().hits, 80);
}

TEST(KillStaleInstance, EndsOnlyOurOwnProgram) {
  testing::change_run([&](runtime::Runtime& r) { r.LOCK_PORT = testing::free_port_range(1); });
  // These values are dangerous to signal: for kill, 0 means the caller's own process group, a
  // negative number means another group, and 1 is the init process.
  EXPECT_FALSE(kill_stale_instance(0));
  EXPECT_FALSE(kill_stale_instance(1));
  EXPECT_FALSE(kill_stale_instance(-5));
  EXPECT_FALSE(kill_stale_instance(long(::getpid())));
  // Another program of ours (sleep) is left alone.
  pid_t child;
  char arg0[] = "/bin/sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  EXPECT_FALSE(kill_stale_instance(child));
  EXPECT_EQ(::kill(child, 0), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Started as a child by the test below: a copy of this same program that holds the lock port.
// It takes over before the tests run and never returns.
const bool hold_lock_child = [] {
  // This initializer runs before main, so the child never reaches the test runner. In an ordinary
  // run the variable is missing and it returns at once.
  const char* port = std::getenv("MERIDOKA_TEST_HOLD_LOCK");
  if (!port) return false;
  testing::change_run([&](runtime::Runtime& r) { r.LOCK_PORT = std::atoi(port); });
  ::unsetenv("TALVERNIX_ALLOW_MULTI");
  if (!acquire_instance_lock()) ::_exit(3);
  // The sleep limits how long the child can outlive a parent that fails to end it.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  ::_exit(0);
}();

TEST(KillStaleInstance, EndsAStaleCopyAndFreesTheLockPort) {
  testing::change_run([&](runtime::Runtime& r) { r.LOCK_PORT = testing::free_port_range(1); });
  // The environment list stores a pointer into this string, so it must stay alive and unchanged
  // until the child has been spawned.
  std::string envv = "MERIDOKA_TEST_HOLD_LOCK=" + std::to_string(runtime::run().LOCK_PORT);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(envv.data());
  env.push_back(nullptr);
  // The child has to be this same binary, because a different program is left alone, as the sleep
  // case above shows.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &fa, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // Waits up to 200 x 20 ms, about 4 seconds, for the child to take the port. If it never does,
  // the assertion below stops the test before anything is killed.
  for (int i = 0; i < 200 && lock_port_free(runtime::run().LOCK_PORT); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(lock_port_free(runtime::run().LOCK_PORT));
  EXPECT_TRUE(kill_stale_instance(child));
  // Checked once with no waiting, so the port must already be free when the call returns.
  EXPECT_TRUE(lock_port_free(runtime::run().LOCK_PORT));
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  // Separates a child ended by a signal from one that left through its own exit calls with code 0
  // or 3.
  EXPECT_TRUE(WIFSIGNALED(st));
}

TEST(BringFront, NothingWhenNoCopyAnswers) {
  // A port just found free has no copy listening on it, so an empty result is expected rather than
  // an answer.
  testing::change_run([&](runtime::Runtime& r) { r.LOCK_PORT = testing::free_port_range(1); });
  EXPECT_FALSE(bring_running_instance_front(0.5).has_value());
}

}  // namespace
}  // namespace meridoka::app
