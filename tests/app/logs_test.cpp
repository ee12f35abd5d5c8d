// The exact bytes of app.log entries under a fixed clock, the tray log's private folder, the
// real log path in the start-up boxes, and the stand-alone box without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <thread>

#include "base/app_log.h"
#include "base/clock.h"
#include "desktop/app/logs.h"
#include "platform/desktop/tray.h"
#include "tests/support/test_env.h"

namespace meridoka::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class Logs : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("TZ", "UTC");
    ::tzset();
    base::set_clock_for_test([] { return 1797671103.25; });  // 2026-12-19 09:05:03 UTC
    set_logfile_dir(dir.path());
  }
  void TearDown() override {
    base::set_clock_for_test(nullptr);
    set_logfile_dir({});
  }
  std::string log() { return fs::exists(dir / "app.log") ? read_file(dir / "app.log") : ""; }
  testing::TempDir dir;
  testing::ScopedEnv env;
};

TEST_F(Logs, DbgLinesAreExactBytes) {
  struct Row {
    const char* msg;
    std::string bytes;
  };
  const Row rows[] = {
      {"abc", "[09:05:03] abc\r\n"},
      {"", "[09:05:03] \r\n"},
      {"ends\n", "[09:05:03] ends\r\n\r\n"},
      {"two\nlines", "[09:05:03] two\r\nlines\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.msg);
    fs::remove(dir / "app.log");
    _dbg(row.msg);
    EXPECT_EQ(log(), row.bytes);
  }
  fs::remove(dir / "app.log");
  _dbg("abc");
  EXPECT_EQ(log().size(), 16u);
}

TEST_F(Logs, BlocksBeginWithAnEmptyLineAndCarryTheDate) {
  fatal("abc");
  std::string text = log();
  EXPECT_EQ(text.rfind("\r\n[2026-12-19 09:05:03] FATAL: abc\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Stack report"), std::string::npos);
  EXPECT_EQ(text.find("\n", 0), text.find("\r\n", 0) + 1);  // no bare LF anywhere
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r') << i;
    }
  }

  fs::remove(dir / "app.log");
  fatal("");
  EXPECT_EQ(log().rfind("\r\n[2026-12-19 09:05:03] FATAL: \r\n", 0), 0u);

  std::string pid = std::to_string(::getpid());
  fs::remove(dir / "app.log");
  _hook("std::exception", "boom", "S\n");
  EXPECT_EQ(log(), "\r\n[2026-12-19 09:05:03] 未捕获异常 pid=" + pid + "\r\nS\r\n");
  fs::remove(dir / "app.log");
  _thook("std::exception", "boom", "S\n", "worker");
  EXPECT_EQ(log(), "\r\n[2026-12-19 09:05:03] 线程异常 worker pid=" + pid + "\r\nS\r\n");
  fs::remove(dir / "app.log");
  _thook("std::exception", "boom", "S\n", "");
  EXPECT_EQ(log(), "\r\n[2026-12-19 09:05:03] 线程异常 ? pid=" + pid + "\r\nS\r\n");
}

// A failure caught at a boundary leaves one line naming the step and the exception's text, then
// a short stack of the code that caught it (at most three frames, no empty line after); a step
// that repeats leaves only its first failure.
TEST_F(Logs, CaughtFailuresLeaveOneLineWithAShortStack) {
  struct Row {
    std::function<void()> fail;
    std::string first_line;
  };
  const Row rows[] = {
      {[] { throw std::runtime_error("disk full"); }, "[09:05:03] saving the window position failed: disk full\r\n"},
      {[] { throw 7; }, "[09:05:03] saving the window position failed: an exception of unknown type\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first_line);
    fs::remove(dir / "app.log");
    try {
      row.fail();
    } catch (...) {
      base::log_caught("saving the window position");
    }
    std::string text = log();
    ASSERT_EQ(text.rfind(row.first_line, 0), 0u) << text;
    std::string stack = text.substr(row.first_line.size());
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.rfind("  ", 0), 0u) << stack;
    std::size_t frames = 0;
    for (std::size_t at = 0; (at = stack.find("\r\n", at)) != std::string::npos; at += 2) ++frames;
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 3u) << stack;
    EXPECT_EQ(stack.find("\r\n\r\n"), std::string::npos) << stack;
  }

  fs::remove(dir / "app.log");
  std::atomic<bool> logged{false};
  for (int i = 0; i < 3; ++i) {
    try {
      throw std::runtime_error("no drop target " + std::to_string(i));
    } catch (...) {
      base::log_caught_once(logged, "keeping the drop target registered");
    }
  }
  std::string text = log();
  EXPECT_NE(text.find("keeping the drop target registered failed: no drop target 0\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("no drop target 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("no drop target 2"), std::string::npos) << text;
}

TEST_F(Logs, AppendsAndNeverMakesAMissingFolder) {
  _dbg("one");
  _dbg("two");
  EXPECT_EQ(log(), "[09:05:03] one\r\n[09:05:03] two\r\n");
  set_logfile_dir(dir / "gone");
  _dbg("lost");
  fatal("lost");
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(Logs, BoxesNameTheRealLogPath) {
  set_logfile_dir("/home/u/.local/share/MERIDOKA/data");
  EXPECT_EQ(with_real_log_path("启动失败：无法加载 app\n详情见 data\\app.log"),
            "启动失败：无法加载 app\n详情见 /home/u/.local/share/MERIDOKA/data/app.log");
  EXPECT_EQ(with_real_log_path("See %LOCALAPPDATA%\\MERIDOKA\\data\\app.log for details\n"),
            "See /home/u/.local/share/MERIDOKA/data/app.log for details\n");
  EXPECT_EQ(with_real_log_path("nothing here"), "nothing here");
}

TEST_F(Logs, MessageWithoutADisplayReturnsAtOnce) {
  env.set("DISPLAY", std::nullopt);
  message("text");
  message("text", "title", "info");
  SUCCEED();
}

TEST_F(Logs, TrayLogLivesInAPrivateFolder) {
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  platform::_dbg_log("abc");
  fs::path p = platform::tray_log_path();
  EXPECT_EQ(p, dir / "meridoka" / "meridoka_tray_icon.log");
  EXPECT_EQ(read_file(p), "[09:05:03] abc\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "meridoka").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted in place of the log is not followed.
  fs::remove(p);
  fs::create_symlink(dir / "victim", p);
  platform::_dbg_log("abc");
  EXPECT_FALSE(fs::exists(dir / "victim"));

  // A folder open to others is refused: nothing is written.
  fs::path shared = dir / "shared";
  fs::create_directories(shared / "meridoka");
  ::chmod((shared / "meridoka").c_str(), 0777);
  env.set("XDG_RUNTIME_DIR", shared.string());
  EXPECT_EQ(platform::tray_log_path(), fs::path());
}

}  // namespace
}  // namespace meridoka::app

namespace meridoka::app {
namespace {

// A failure that nobody catches ends the process with status 1 after its block in app.log:
// the thread form names the thread, the main-thread form does not.
TEST(CrashHandlersDeathTest, UncaughtFailuresAreLoggedThenExitWithOne) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must write into this test's folder
  testing::TempDir dir;
  EXPECT_EXIT(
      {
        set_logfile_dir(dir.path());
        _install_crash_handlers(dir.path());
        std::thread t([] {
          pthread_setname_np(pthread_self(), "worker");
          throw std::runtime_error("boom in worker");
        });
        t.join();
      },
      ::testing::ExitedWithCode(1), "");
  std::string log = read_file(dir / "app.log");
  EXPECT_NE(log.find("] 线程异常 worker pid="), std::string::npos) << log;
  EXPECT_NE(log.find("boom in worker"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("\r\n[", 0), 0u);

  testing::TempDir dir2;
  EXPECT_EXIT(
      {
        set_logfile_dir(dir2.path());
        _install_crash_handlers(dir2.path());
        std::terminate();
      },
      ::testing::ExitedWithCode(1), "");
  log = read_file(dir2 / "app.log");
  EXPECT_NE(log.find("] 未捕获异常 pid="), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(dir2 / "crash.log"));
}

}  // namespace
}  // namespace meridoka::app
