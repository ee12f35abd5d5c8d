// The real program meets whatever holds its lock port: a silent listener, a console copy, a
// foreign program, a malformed pid, and a stale window copy of our own that is ended so that
// start-up goes on. The boxes are real Tk boxes on a private desktop, closed with a key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "base/clock.h"
#include "base/json.h"

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kBox = {"--onlyvisible", "--classname", "^__tk__messagebox$"};
const std::vector<std::string> kMainWindow = {"--classname", "^meridoka$"};

// The fake lock server, started on port and ended with the test.
struct FakeLock {
  FakeLock(DesktopBed& bed, int port, const std::string& mode, long watch = 0) {
    out = tmp / "fake.out";
    std::vector<std::string> argv{"/usr/bin/python3", std::string(MERIDOKA_SOURCE_DIR) + "/tests/app/fake_lock.py",
                                  std::to_string(port), mode};
    if (watch) argv.push_back(std::to_string(watch));
    pid = bed.spawn(argv, out);
    wait_until([&] { return fs::exists(out) && read_file(out).find("ready") != std::string::npos; }, 10);
  }
  ~FakeLock() { DesktopBed::end(pid); }
  bool alive() const { return ::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  TempDir tmp;
  fs::path out;
  int pid = -1;
};

MeridokaProcess::Options window_opts(int lock_port) {
  MeridokaProcess::Options o;
  o.args = {};
  o.lock_port = lock_port;
  o.wait_ready = false;
  return o;
}

TEST(LockPort, CopiesThatCannotBeRaisedGetTheBoxAndEndWithZero) {
  DesktopBed bed(false);
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  for (const char* mode : {"silent", "console", "foreign", "badpid"}) {
    SCOPED_TRACE(mode);
    int lock = free_port_range(1);
    FakeLock fake(bed, lock, mode);
    ASSERT_TRUE(fake.alive());
    MeridokaProcess prog(window_opts(lock));
    unsigned long box = wait_window(kBox, 15);
    ASSERT_NE(box, 0u) << prog.app_log();
    screenshot_root(std::string("lock_port_box_") + mode + ".png");
    EXPECT_TRUE(prog.running()) << "the box waits for the user";
    run_tool({"xdotool", "windowactivate", "--sync", std::to_string(box)});
    run_tool({"xdotool", "key", "Return"});
    EXPECT_EQ(prog.wait_exit(10), 0);
    EXPECT_TRUE(fake.alive()) << "nothing was ended";
    EXPECT_TRUE(find_windows({"--onlyvisible", "--classname", "^meridoka$"}).empty());
    EXPECT_EQ(prog.app_log().find("旧实例"), std::string::npos);
  }
}

TEST(LockPort, ASilentHolderGetsTheBoxAfterTheProbesOwnLimit) {
  DesktopBed bed(false);
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  int lock = free_port_range(1);
  FakeLock fake(bed, lock, "silent");
  MeridokaProcess prog(window_opts(lock));
  // The probe connects, the holder never answers: the box follows the probe's 1.5 s, once.
  ASSERT_TRUE(wait_until([&] { return read_file(fake.out).find("accepted ") != std::string::npos; }, 15));
  std::string out = read_file(fake.out);
  const double accepted = std::stod(out.substr(out.find("accepted ") + 9));
  unsigned long box = wait_window(kBox, 15);
  ASSERT_NE(box, 0u) << prog.app_log();
  const double waited = base::now() - accepted;
  screenshot_root("lock_port_box_silent_timing.png");
  EXPECT_GT(waited, 1.3);
  EXPECT_LT(waited, 2.4) << "the probe waited longer than its limit";
  run_tool({"xdotool", "windowactivate", "--sync", std::to_string(box)});
  run_tool({"xdotool", "key", "Return"});
  EXPECT_EQ(prog.wait_exit(10), 0);
}

TEST(LockPort, AStaleWindowCopyOfOurOwnIsEndedAndStartUpGoesOn) {
  DesktopBed bed(false);
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  // The stale copy: our own program (a console copy on a lock port of its own), reported by the
  // fake lock holder as a window copy whose window never comes up; the holder lets the port go
  // when that copy ends.
  MeridokaProcess::Options so;
  so.env["TALVERNIX_ALLOW_MULTI"] = "1";
  MeridokaProcess stale(so);
  ASSERT_TRUE(stale.wait_ready());
  int lock = free_port_range(1);
  FakeLock fake(bed, lock, "stale", stale.pid());
  MeridokaProcess prog(window_opts(lock));
  EXPECT_TRUE(wait_until([&] { return !stale.running(); }, 20)) << "the stale copy was not ended";
  ASSERT_TRUE(prog.wait_ready(20)) << prog.app_log() << read_file(fake.out);
  EXPECT_NE(wait_window(kMainWindow, 10), 0u);
  EXPECT_NE(prog.app_log().find("旧实例确实没有窗口（僵尸），已结束并重新启动"), std::string::npos) << prog.app_log();
  EXPECT_TRUE(find_windows(kBox).empty());
}

TEST(Relaunch, AnElevatedStartHandsOverOnceAndTheCopyRunsInPlace) {
  DesktopBed bed(false);
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  MeridokaProcess::Options o;
  o.args = {"--min"};
  o.wait_ready = false;
  o.env["TALVERNIX_FAKE_ELEVATED"] = "1";
  o.env["TALVERNIX_NO_RELAUNCH"] = std::nullopt;
  MeridokaProcess first(o);
  EXPECT_EQ(first.wait_exit(10), 0);
  // The copy it started serves on the same ports, runs in place (the mark is fresh) and, started
  // without arguments, shows its window.
  EXPECT_TRUE(wait_until([&] { return http_once(first.port(), "GET", "/health", {}, {}, PC_IP).has_value(); }, 15));
  unsigned long win = wait_window(kMainWindow, 10);
  EXPECT_NE(win, 0u);
  EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5));
  std::string log = first.app_log();
  EXPECT_NE(log.find("以管理员权限启动：改用普通权限重新打开（否则拖放会被 UIPI 拦掉）exe="), std::string::npos) << log;
  EXPECT_NE(log.find("刚刚已经用普通权限重开过一次，仍是管理员权限 → 就地运行"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(first.data() / "relaunch.mark"));
  // The copy is not our child: end it through its own lock port's answer.
  auto probe = http_once(first.lock_port(), "GET", "/ping", {}, {}, PC_IP);
  ASSERT_TRUE(probe);
  auto j = Json::parse(probe->body, nullptr, false);
  ASSERT_TRUE(j.is_object() && j["pid"].is_number_integer());
  ::kill(pid_t(j["pid"].get<long>()), SIGKILL);
}

}  // namespace
}  // namespace meridoka::testing
