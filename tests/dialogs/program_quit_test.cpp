// The real program on the window test bed, asked to quit: TALVERNIX_OPEN=quit opens the
// question; Escape leaves the program serving; the window manager's close while the question is
// open leaves one question (the close a window manager sends); "退出" ends the program with status 0, its shutdown lines in
// app.log, and nothing answers on its ports afterwards. Then the settings window and the
// language switch of the real window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "i18n/t.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/support/window_program.h"

namespace meridoka::testing {
namespace {

// Every visible window named exactly name. (xdotool's own name search cannot match text
// beyond ASCII here, so names are read one window at a time.)
std::vector<std::string> windows_named(const std::string& name) {
  std::vector<std::string> ids;
  auto r = run_tool({"xdotool", "search", "--onlyvisible", "--name", "."}, "", false);
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    if (l.empty()) continue;
    auto n = run_tool({"xdotool", "getwindowname", l}, "", false).out;
    while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
    if (n == name) ids.push_back(l);
  }
  return ids;
}

std::string wait_window(const std::string& name, double secs = 15) {
  for (double until = base::now() + secs; base::now() < until;) {
    auto ids = windows_named(name);
    if (!ids.empty()) return ids.front();
    ::usleep(150000);
  }
  return {};
}

bool wait_gone(const std::string& name, double secs = 5) {
  for (double until = base::now() + secs; base::now() < until;) {
    if (windows_named(name).empty()) return true;
    ::usleep(100000);
  }
  return false;
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW in a
// WM_PROTOCOLS client message. (The main window is borderless, out of the window manager's
// hands, so its tools cannot close it.)
bool send_wm_delete(const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = std::stoul(id);
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return ok != 0;
}

// curl's exit code for a GET of that port (7: the connection was refused).
int curl_code(int port) {
  return run_tool({"curl", "-s", "-o", "/dev/null", "--max-time", "3", "http://127.0.0.1:" + std::to_string(port) + "/"},
                  "", false)
      .status;
}

struct ProgramOnBed : ::testing::Test {
  TempDir home;
  ScopedEnv env;
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display";
    if (run_tool({"wmctrl", "-m"}, "", false).status != 0) GTEST_SKIP() << "no window manager on the display";
  }
  // The texts the program shows, in its language.
  std::string text(const char* zh) {
    env.set("TALVERNIX_HOME", home.path().string());
    (void)i18n::load();
    return i18n::t(zh);
  }
};

TEST_F(ProgramOnBed, QuitIsAskedEscapeKeepsItAndQuitEndsItCleanly) {
  write_file(home.path() / "data" / "lang.json", R"({"lang": "zh", "src": "user"})");
  const std::string dlg_name = text("退出 MERIDOKA");
  const std::string main_name = text("MERIDOKA") + " · " + hostname();
  MeridokaProcess prog(window_options(home.path(), {{"TALVERNIX_OPEN", "quit"}}));
  ASSERT_TRUE(prog.running()) << prog.output();
  std::string main_id = wait_window(main_name);
  ASSERT_FALSE(main_id.empty()) << main_name << prog.app_log();

  // Opened by the start-up hook.
  std::string dlg = wait_window(dlg_name);
  ASSERT_FALSE(dlg.empty()) << prog.app_log();
  ::usleep(400000);
  ASSERT_EQ(run_tool({"import", "-window", "root", (artifacts_dir() / "quit_question.png").string()}).status, 0);

  // Escape: the question goes, the program goes on serving.
  run_tool({"xdotool", "windowactivate", "--sync", dlg}, "", false);
  run_tool({"xdotool", "key", "Escape"}, "", false);
  ASSERT_TRUE(wait_gone(dlg_name)) << "Escape left the question open";
  EXPECT_TRUE(prog.running());
  auto health = http_once(prog.port(), "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  // The window manager's close asks again; a second close while it is open leaves one question.
  ASSERT_TRUE(send_wm_delete(main_id));
  dlg = wait_window(dlg_name);
  ASSERT_FALSE(dlg.empty());
  ASSERT_TRUE(send_wm_delete(main_id));
  ::usleep(700000);
  EXPECT_EQ(windows_named(dlg_name).size(), 1u);
  EXPECT_TRUE(prog.running());

  // A phone's uploads, the last one just before the quit: the quit leaves the list's durable copy
  // with it (the same file as state.json).
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  for (const char* name : {"early.txt", "late.txt"}) {
    auto up = http_once(prog.port(), "PUT", std::string("/api/upload?name=") + name + "&d=abcdef0123456789",
                        {{"Cookie", cookie}}, name);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
  }

  // "退出" from the keyboard: the focus rests on Cancel, Quit is the button before it.
  run_tool({"xdotool", "windowactivate", "--sync", dlg}, "", false);
  run_tool({"xdotool", "key", "shift+Tab"}, "", false);
  run_tool({"xdotool", "key", "space"}, "", false);
  EXPECT_EQ(prog.wait_exit(10), 0) << prog.app_log();

  std::string log = prog.app_log();
  std::size_t last = 0;
  for (const char* line : {"quit: 触发 thread=", "quit: 窗口已关闭 ", "quit: 托盘已移除 ", "quit: 服务已停止 "}) {
    auto at = log.find(line, last);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    last = at;
  }
  EXPECT_EQ(curl_code(prog.port()), 7);
  EXPECT_EQ(curl_code(prog.lock_port()), 7);
  struct stat state {}, copy {};
  ASSERT_EQ(::stat((home.path() / "data" / "state.json").c_str(), &state), 0);
  ASSERT_EQ(::stat((home.path() / "data" / "state.json.bak").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_ino, state.st_ino);
  EXPECT_NE(read_file(home.path() / "data" / "state.json.bak").find("late.txt"), std::string::npos);
}

}  // namespace
}  // namespace meridoka::testing
