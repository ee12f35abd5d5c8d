// Start-up settings of the backend as the console entry shows them.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

std::string code_line(const std::string& out) {
  std::smatch m;
  if (std::regex_search(out, m, std::regex("   配对码     : ([^\n]*)\n"))) return m[1];
  return "<none>";
}

// Takes the rest of the line after the first "/g/" in the output, so text printed behind the token
// on that line would become part of it and fail the comparisons.
std::string pair_of(const std::string& out) {
  std::smatch m;
  if (std::regex_search(out, m, std::regex("/g/([^\n]*)\n"))) return m[1];
  return "<none>";
}

TEST(Startup, BadNumbersStopTheLoad) {
  struct Case {
    const char* name;
    const char* var;
    const char* value;
    // Tells how far the start got: the first three rows must exit before received and data exist,
    // the lock port row only after both were made.
    bool folders_made;
  } cases[] = {
      {"port with a letter", "TALVERNIX_PORT", "87a5", false},
      {"empty port", "TALVERNIX_PORT", "", false},
      {"recall seconds not a number", "TALVERNIX_RECALL_SECS", "2m", false},
      {"lock port not a number", "TALVERNIX_LOCK_PORT", "x", true},
  };
  for (const auto& c : cases) {
    TempDir home;
    MeridokaProcess::Options o;
    o.home = home.path() / "root";
    // These runs are meant to exit with 1 and never serve, so there is no readiness to wait for.
    o.wait_ready = false;
    o.env[c.var] = c.value;
    MeridokaProcess p(o);
    EXPECT_EQ(p.wait_exit(10), 1) << c.name;
    EXPECT_EQ(fs::is_directory(o.home / "received"), c.folders_made) << c.name;
    EXPECT_EQ(fs::is_directory(o.home / "data"), c.folders_made) << c.name;
  }
}

TEST(Startup, PortWithBlanksAndAFileInTheWay) {
  // The same number goes in twice: with blanks around it in the environment, and plain in o.port.
  // The port served must be the number without the blanks.
  int base = free_port_range(11);
  MeridokaProcess::Options o;
  o.env["TALVERNIX_PORT"] = "  " + std::to_string(base) + " ";
  o.port = base;
  MeridokaProcess p(o);
  EXPECT_EQ(p.served_port(), base);

  // A plain file sits where the program needs a folder. Each name gets a fresh home, so only one
  // of the two is blocked in a run.
  for (const char* name : {"received", "data"}) {
    TempDir home;
    write_file(home / name, "not a folder");
    MeridokaProcess::Options bad;
    bad.home = home.path();
    bad.wait_ready = false;
    MeridokaProcess q(bad);
    EXPECT_EQ(q.wait_exit(10), 1) << name;
  }
}

TEST(Startup, CodeAndPairFromTheEnvironmentOrRandom) {
  struct Case {
    std::string code;
    std::string pair;
    std::string want_code;  // "" : a random six-digit code
    std::string want_pair;  // "" : a random 16-character token
  } cases[] = {
      {" 012345 ", "  abcdefghijkl  ", "012345", "abcdefghijkl"},
      {"12345", "abcdefghijk", "", ""},
      {"1234567", "abc.defghijkl", "", ""},
      {"12a456", "abc defghijkl", "", ""},
      {"123456", std::string(128, 'Z'), "123456", std::string(128, 'Z')},
  };
  // One character over the longest token the table accepts. With its rows of 11, 12 and 128
  // characters this pins the range: 12 to 128 are taken, 11 and 129 are replaced.
  std::string too_long(129, 'a');
  for (const auto& c : cases) {
    MeridokaProcess::Options o;
    o.env["TALVERNIX_CODE"] = c.code;
    o.env["TALVERNIX_PAIR"] = c.pair;
    MeridokaProcess p(o);
    ASSERT_TRUE(p.wait_output("本机地址"));
    std::string out = p.output();
    std::string code = code_line(out), pair = pair_of(out);
    if (c.want_code.empty()) {
      // regex_match must cover the whole string, so the refused 12345, 1234567 and 12a456 could
      // not pass here themselves.
      EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;
      EXPECT_NE(code, c.code);
    } else {
      EXPECT_EQ(code, c.want_code);
    }
    if (c.want_pair.empty()) {
      EXPECT_TRUE(std::regex_match(pair, std::regex("[A-Za-z0-9_-]{16}"))) << pair;
    } else {
      EXPECT_EQ(pair, c.want_pair);
    }
  }
  MeridokaProcess::Options o;
  o.env["TALVERNIX_PAIR"] = too_long;
  MeridokaProcess p(o);
  ASSERT_TRUE(p.wait_output("本机地址"));
  EXPECT_TRUE(std::regex_match(pair_of(p.output()), std::regex("[A-Za-z0-9_-]{16}")));
}

// The contents fail in different ways: a list where devices are keyed by id, a number as a
// device's entry, a byte order mark before the object, and no JSON at all. The answer from /health
// shows that the program serves, not only that it is alive.
TEST(Startup, DamagedStateFileDoesNotStopTheStart) {
  for (const char* content : {"{\"devices\": [1, 2]}", "{\"devices\": {\"abcdef12\": 5}}", "\xEF\xBB\xBF{}", "garbage"}) {
    TempDir home;
    write_file(home / "data" / "state.json", content);
    MeridokaProcess::Options o;
    o.home = home.path();
    MeridokaProcess p(o);
    EXPECT_TRUE(p.running()) << content;
    auto h = http_once(p.port(), "GET", "/health");
    ASSERT_TRUE(h) << content;
    EXPECT_EQ(h->status, 200);
  }
}

// Every stop by Ctrl+C or SIGTERM ends with the listener stopped before it is freed: the waiter
// that stops it is done with it first. (Under the thread sanitizer's build a stop that freed
// the listener while it was still being stopped is reported, and the program exits non-zero.)
TEST(Startup, EveryStopBySignalEndsCleanly) {
  // One home for all rounds, so each start after the first also runs on what the previous stop
  // left behind.
  TempDir home;
  for (int round = 0; round < 30; ++round) {
    const int sig = round % 2 ? SIGTERM : SIGINT;
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(sig));
    MeridokaProcess::Options o;
    o.home = home.path();
    MeridokaProcess p(o);
    ASSERT_TRUE(p.running());
    // Signals alternate by 2 and connections come by 3, so both signals meet this case: round 0
    // with SIGINT, round 3 with SIGTERM.
    if (round % 3 == 0) {
      // Some stops come with a connection open.
      auto h = http_once(p.port(), "GET", "/health");
      ASSERT_TRUE(h);
    }
    ASSERT_EQ(p.stop(sig), 0) << p.output();
    EXPECT_NE(p.output().find("已停止。"), std::string::npos) << p.output();
  }
}

}  // namespace
}  // namespace meridoka::testing
