// The real program with its window, on the test display: the window's size, place and title,
// a screenshot of it in build/artifacts/, and the scan code in that screenshot, which a phone
// (127.0.0.2) opens to pair.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/support/window_program.h"

namespace meridoka::testing {
namespace {

// The first value after "key:" in xwininfo's report, or -1.
long field(const std::string& report, const std::string& key) {
  auto at = report.find(key);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

TEST(ProgramWindow, OpensAtItsPlaceWithItsTitleAndAScanCodeThatPairs) {
  std::string why;
  if (!ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
  TempDir home;
  write_file(home.path() / "data" / "lang.json", R"({"lang": "en", "src": "user"})");
  MeridokaProcess prog(window_options(home.path()));
  ASSERT_TRUE(prog.running()) << prog.output();

  const std::string title = "MERIDOKA · " + hostname();
  std::string id;
  for (double until = base::now() + 15; base::now() < until && id.empty();) {
    auto r = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^MERIDOKA .+ " + hostname() + "$"}, "", false);
    if (r.status == 0 && !r.out.empty()) id = r.out.substr(0, r.out.find('\n'));
    if (id.empty()) ::usleep(200000);
  }
  ASSERT_FALSE(id.empty()) << prog.output() << prog.app_log();
  ::usleep(600000);

  // Placed as 470 x 730 centred on the 1600 x 1000 test screen, 30 pixels higher than the
  // middle; then the height fit takes the height the content asks for (the empty window's is
  // less than 730), keeping the top edge.
  auto info = run_tool({"xwininfo", "-id", id}).out;
  EXPECT_EQ(field(info, "Width:"), 470) << info;
  EXPECT_LT(field(info, "Height:"), 730) << info;
  EXPECT_GT(field(info, "Height:"), 500) << info;
  EXPECT_EQ(field(info, "Absolute upper-left X:"), 565) << info;
  EXPECT_EQ(field(info, "Absolute upper-left Y:"), 105) << info;
  // The title in UTF-8 as window managers read it; WM_NAME carries the same words (Tk labels
  // its UTF-8 bytes as STRING, so the middle dot there is not Latin-1).
  auto net_name = run_tool({"xprop", "-id", id, "_NET_WM_NAME"}).out;
  EXPECT_NE(net_name.find("\"" + title + "\""), std::string::npos) << net_name;
  auto name = run_tool({"xprop", "-id", id, "WM_NAME"}).out;
  EXPECT_EQ(name.rfind("WM_NAME(", 0), 0u) << name;
  EXPECT_NE(name.find("\"MERIDOKA "), std::string::npos) << name;
  EXPECT_NE(name.find(" " + hostname() + "\""), std::string::npos) << name;

  std::filesystem::path shot = artifacts_dir() / "main_window.png";
  ASSERT_EQ(run_tool({"import", "-window", "root", shot.string()}).status, 0);
  std::string link = zbar_decode(read_file(shot));
  ASSERT_EQ(link.rfind("http://", 0), 0u) << link;
  auto g = link.find("/g/");
  ASSERT_NE(g, std::string::npos) << link;
  EXPECT_NE(link.find(":" + std::to_string(prog.port()) + "/g/"), std::string::npos) << link;

  // A phone opening the link is paired: it gets the session cookie and then the list.
  HttpClient phone = prog.phone();
  auto r = phone.get(link.substr(g));
  ASSERT_TRUE(r);
  std::string cookie = r->header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("qw_sid=", 0), 0u) << r->head;
  auto list = http_once(prog.port(), "GET", "/api/list", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200) << list->body;
  // Without the link the same phone is refused.
  auto anon = http_once(prog.port(), "GET", "/api/list");
  ASSERT_TRUE(anon);
  EXPECT_NE(anon->status, 200);
}

}  // namespace
}  // namespace meridoka::testing
