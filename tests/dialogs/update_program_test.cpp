// The real program on the test display: TALVERNIX_OPEN=about opens the About window, and the
// main menu's update check asks the manifest once, with the program's User-Agent, and shows
// the newer version it found. Screenshots go to <build>/artifacts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tests/dialogs/signing.h"
#include "tests/dialogs/stub_server.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

// The first visible window whose title matches the pattern, waiting up to secs; "" if none.
std::string wait_window(const std::string& pattern, double secs = 15) {
  for (double until = base::now() + secs; base::now() < until;) {
    auto r = run_tool({"xdotool", "search", "--onlyvisible", "--name", pattern}, "", false);
    if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    ::usleep(200000);
  }
  return {};
}

long field(const std::string& report, const std::string& key) {
  auto at = report.find(key);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

std::string hostname() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

struct Program : ::testing::Test {
  TempDir home;
  void SetUp() override {
    std::string why;
    if (!ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    write_file(home.path() / "data" / "lang.json", R"({"lang": "en", "src": "user"})");
  }
};

TEST_F(Program, AboutOpensOnStartWhenAsked) {
  MeridokaProcess::Options o;
  o.args = {};
  o.home = home.path();
  o.env["TALVERNIX_OPEN"] = "about";
  MeridokaProcess prog(o);
  ASSERT_TRUE(prog.running()) << prog.output();
  const std::string id = wait_window("^About MERIDOKA$");
  ASSERT_FALSE(id.empty()) << prog.output() << prog.app_log();
  auto name = run_tool({"xprop", "-id", id, "_NET_WM_NAME"}).out;
  EXPECT_NE(name.find("\"About MERIDOKA\""), std::string::npos) << name;
  ::usleep(400000);
  EXPECT_EQ(run_tool({"import", "-window", "root", (artifacts_dir() / "about_program.png").string()}).status, 0);
}

TEST_F(Program, TheMenuCheckAsksOnceAndShowsTheNewerVersion) {
  auto signer = build_test_signer();
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  StubServer srv;
  srv.answer("/meridokadownload/version.json",
             stub(200, signed_manifest(signer.get(), "2.9.0", srv.url("/MERIDOKASetup.exe"), "bytes")));
  MeridokaProcess::Options o;
  o.args = {};
  o.home = home.path();
  o.env["QW_UPDATE_URL"] = srv.url("/meridokadownload/version.json");
  MeridokaProcess prog(o);
  ASSERT_TRUE(prog.running()) << prog.output();
  const std::string main_id = wait_window("^MERIDOKA .+ " + hostname() + "$");
  ASSERT_FALSE(main_id.empty()) << prog.output() << prog.app_log();
  ::usleep(800000);
  auto info = run_tool({"xwininfo", "-id", main_id}).out;
  const long x = field(info, "Absolute upper-left X:"), y = field(info, "Absolute upper-left Y:");
  EXPECT_TRUE(srv.seen().empty()) << "no check before the menu asks";

  // The menu button sits at the title bar's left end; the entries are Settings, About, the
  // update check and the languages.
  ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(x + 16), std::to_string(y + 16), "click", "1"}).status, 0);
  ::usleep(500000);
  ASSERT_EQ(run_tool({"xdotool", "key", "Down", "Down", "Down", "Return"}).status, 0);
  const std::string found = wait_window("^Update available$");
  ASSERT_FALSE(found.empty()) << prog.app_log();
  ::usleep(400000);
  EXPECT_EQ(run_tool({"import", "-window", "root", (artifacts_dir() / "update_found_program.png").string()}).status, 0);
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].line, "GET /meridokadownload/version.json HTTP/1.1");
  EXPECT_EQ(seen[0].user_agent, "MERIDOKA/2.8.4");
}

}  // namespace
}  // namespace meridoka::testing
