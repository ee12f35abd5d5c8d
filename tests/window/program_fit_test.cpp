// The real program's window on screens of two heights (each its own Xvfb with openbox): after a
// phone has uploaded eight files the window still fits the screen, its bottom edge on it.
// Root screenshots are kept in artifacts/ as fit_<height>.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

// An Xvfb of the given height with openbox on it; DISPLAY points at it while it lives.
struct Screen {
  int xvfb = -1, wm = -1;
  std::string name;
  std::string old_display;
  explicit Screen(int height) {
    if (const char* d = std::getenv("DISPLAY")) old_display = d;
    xvfb = start_xvfb("1600x" + std::to_string(height) + "x24", name);
    if (xvfb < 0) return;
    ::setenv("DISPLAY", name.c_str(), 1);
    wm = spawn_background({"openbox", "--sm-disable"});
    for (double until = base::now() + 10; base::now() < until; ::usleep(100000)) {
      if (run_tool({"wmctrl", "-m"}, "", false).status == 0) break;
    }
  }
  ~Screen() {
    if (wm > 0) end_process(wm);
    if (xvfb > 0) end_process(xvfb);
    if (old_display.empty()) {
      ::unsetenv("DISPLAY");
    } else {
      ::setenv("DISPLAY", old_display.c_str(), 1);
    }
  }
};

long field(const std::string& report, const std::string& key) {
  auto at = report.find(key);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

void eight_uploads_fit(int height) {
  Screen screen(height);
  ASSERT_FALSE(screen.name.empty()) << "no test screen";
  TempDir home;
  write_file(home.path() / "data" / "lang.json", R"({"lang": "en", "src": "user"})");
  MeridokaProcess::Options o;
  o.args = {};
  o.home = home.path();
  o.env["DISPLAY"] = screen.name;
  MeridokaProcess prog(o);
  ASSERT_TRUE(prog.running()) << prog.output();
  std::string id;
  for (double until = base::now() + 15; base::now() < until && id.empty(); ::usleep(200000)) {
    auto r = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^MERIDOKA "}, "", false);
    if (r.status == 0 && !r.out.empty()) id = r.out.substr(0, r.out.find('\n'));
  }
  ASSERT_FALSE(id.empty()) << prog.output() << prog.app_log();

  auto paired = http_once(prog.port(), "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          std::string("code=") + TEST_CODE, PHONE_IP);
  ASSERT_TRUE(paired && paired->status == 302);
  std::string cookie = paired->header("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  for (int i = 1; i <= 8; ++i) {
    auto up = http_once(prog.port(), "PUT", "/api/upload?name=photo" + std::to_string(i) + ".txt&d=fitphone",
                        {{"Cookie", cookie}}, "bytes of upload " + std::to_string(i), PHONE_IP);
    ASSERT_TRUE(up && up->status == 200) << (up ? up->body : "no answer");
  }
  // The refresh loop (800 ms) takes the uploads in; then the user unfolds the inbox by its title
  // ("From phone", just above the bottom bar), and the fit follows.
  ::usleep(2000000);
  auto info = run_tool({"xwininfo", "-id", id}).out;
  long left = field(info, "Absolute upper-left X:");
  long top = field(info, "Absolute upper-left Y:"), h = field(info, "Height:");
  ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(left + 90), std::to_string(top + h - 70), "click", "1"})
                .status,
            0);
  ::usleep(1200000);
  info = run_tool({"xwininfo", "-id", id}).out;
  top = field(info, "Absolute upper-left Y:");
  long h_open = field(info, "Height:");
  EXPECT_GT(h_open, h) << info;  // the unfolded list takes room
  h = h_open;
  EXPECT_EQ(field(info, "Width:"), 470) << info;
  EXPECT_LE(h, height - 40) << info;
  EXPECT_GE(top, 0) << info;
  EXPECT_LE(top + h, height) << info;
  EXPECT_EQ(run_tool({"import", "-window", "root", (artifacts_dir() / ("fit_" + std::to_string(height) + ".png")).string()})
                .status,
            0);
}

TEST(ProgramFit, EightUploadsOnAShortScreen) { eight_uploads_fit(600); }
TEST(ProgramFit, EightUploadsOnATallScreen) { eight_uploads_fit(1400); }

}  // namespace
}  // namespace meridoka::testing
