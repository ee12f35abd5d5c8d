// The real program on the test display: TALVERNIX_OPEN=about opens the About window, and the
// main menu's update check asks the manifest once, with the program's User-Agent, and shows
// the newer version it found. Screenshots go to <build>/artifacts.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tests/dialogs/signing.h"
#include "tests/support/stub_server.h"
#include "tests/support/display.h"
#include "tests/support/program_desktop.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/support/window_program.h"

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

// The x ranges (left, right) of the runs of columns that hold the accent blue of primary
// buttons, within the lower half of the window, left to right.
std::vector<std::pair<long, long>> blue_buttons(const std::string& id, long* band_y) {
  auto r = run_tool({"import", "-window", id, "-depth", "8", "txt:-"}, "", false);
  std::vector<bool> col;
  long lo_y = -1, hi_y = -1;
  std::size_t pos = 0;
  while ((pos = r.out.find("#2F8FD8", pos)) != std::string::npos) {
    std::size_t line = r.out.rfind('\n', pos);
    line = line == std::string::npos ? 0 : line + 1;
    long x = std::stol(r.out.substr(line));
    long y = std::stol(r.out.substr(r.out.find(',', line) + 1));
    if (static_cast<std::size_t>(x) >= col.size()) col.resize(x + 1, false);
    col[x] = true;
    if (lo_y < 0 || y < lo_y) lo_y = y;
    hi_y = std::max(hi_y, y);
    pos += 7;
  }
  std::vector<std::pair<long, long>> runs;
  for (long x = 0; x < static_cast<long>(col.size()); ++x) {
    if (!col[x]) continue;
    if (!runs.empty() && runs.back().second >= x - 2) runs.back().second = x;
    else runs.push_back({x, x});
  }
  // Runs narrower than a button are text, not buttons.
  std::erase_if(runs, [](const auto& r) { return r.second - r.first < 30; });
  if (band_y) *band_y = (lo_y + hi_y) / 2;
  return runs;
}

bool click_in(const std::string& id, long x, long y) {
  auto info = run_tool({"xwininfo", "-id", id}).out;
  const long ox = field(info, "Absolute upper-left X:"), oy = field(info, "Absolute upper-left Y:");
  return run_tool({"xdotool", "mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"}).status == 0;
}

long probe_pid(int lock_port) {
  auto r = http_once(lock_port, "GET", "/probe", {}, {}, PC_IP);
  if (!r || r->status != 200) return -1;
  auto at = r->body.find("\"pid\": ");
  return at == std::string::npos ? -1 : std::stol(r->body.substr(at + 7));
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
  MeridokaProcess prog(window_options(home.path(), {{"TALVERNIX_OPEN", "about"}}));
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
  MeridokaProcess prog(window_options(home.path(), {{"QW_UPDATE_URL", srv.url("/meridokadownload/version.json")}}));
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

TEST_F(Program, AnInstalledCopyDownloadsChecksHandsOverQuitsAndComesBack) {
  auto signer = build_test_signer();
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  namespace fs = std::filesystem;
  TempDir place;
  // An installed copy: no build tree around it, and a blank in its folder's name.
  const fs::path inst = place / "Install Dir";
  const fs::path installed = install_copy(inst);
  const fs::path record = place / "installer-args", where = place / "installer-path";
  std::string installer = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                          "'\nprintf '%s' \"$0\" > '" + where.string() + "'\nexit 0\n";
  while (installer.size() < 900000) installer += "# padding of the stub installer\n";
  StubServer srv;
  srv.answer("/meridokadownload/version.json",
             stub(200, signed_manifest(signer.get(), "2.9.0", srv.url("/MERIDOKASetup.exe"), installer)));
  StubAnswer slow = stub(200, installer);
  slow.block = 32768;
  slow.delay_ms = 60;
  srv.answer("/MERIDOKASetup.exe", slow);

  MeridokaProcess::Options o = window_options(home.path(), {{"QW_UPDATE_URL", srv.url("/meridokadownload/version.json")}});
  o.program = installed;
  MeridokaProcess prog(o);
  ASSERT_TRUE(prog.running()) << prog.output();
  const long old_pid = probe_pid(prog.lock_port());
  EXPECT_EQ(old_pid, prog.pid());
  const std::string main_id = wait_window("^MERIDOKA .+ " + hostname() + "$");
  ASSERT_FALSE(main_id.empty()) << prog.output() << prog.app_log();
  ::usleep(800000);
  ASSERT_TRUE(click_in(main_id, 16, 16));
  ::usleep(500000);
  ASSERT_EQ(run_tool({"xdotool", "key", "Down", "Down", "Down", "Return"}).status, 0);
  const std::string found = wait_window("^Update available$");
  ASSERT_FALSE(found.empty()) << prog.app_log();
  ::usleep(400000);
  long band = 0;
  auto offer = blue_buttons(found, &band);
  // "Upgrade now" is the first blue button from the left ("Open download page" may touch it).
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(click_in(found, offer[0].first + 12, band));

  const std::string up = wait_window("^Downloading update$");
  ASSERT_FALSE(up.empty()) << prog.app_log();
  ::usleep(500000);
  EXPECT_EQ(run_tool({"import", "-window", "root", (artifacts_dir() / "upgrade_program_progress.png").string()}).status, 0);
  std::vector<std::pair<long, long>> install;
  for (double until = base::now() + 20; base::now() < until && install.empty();) {
    install = blue_buttons(up, &band);
    if (install.empty()) ::usleep(200000);
  }
  ASSERT_EQ(install.size(), 1u) << "Install now";
  EXPECT_EQ(run_tool({"import", "-window", "root", (artifacts_dir() / "upgrade_program_done.png").string()}).status, 0);
  ASSERT_TRUE(click_in(up, (install[0].first + install[0].second) / 2, band));

  // The old copy ends in order; the helper installs into the folder and starts it again.
  EXPECT_EQ(prog.wait_exit(15), 0) << prog.app_log();
  long new_pid = -1;
  for (double until = base::now() + 30; base::now() < until && new_pid <= 0;) {
    new_pid = probe_pid(prog.lock_port());
    if (new_pid <= 0) ::usleep(200000);
  }
  ASSERT_GT(new_pid, 0) << prog.app_log();
  EXPECT_NE(new_pid, old_pid);
  EXPECT_EQ(read_file(record), "/S\n/D=" + inst.string() + "\n");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(new_pid) + "/exe"), inst / "meridoka");
  ::kill(static_cast<pid_t>(new_pid), SIGKILL);
  // The installer ran from its private download folder, which goes now.
  const fs::path ran = read_file(where);
  EXPECT_EQ(ran.filename(), "MERIDOKASetup-2.9.0.exe");
  EXPECT_EQ(ran.parent_path().filename().string().rfind("meridoka-update-", 0), 0u);
  fs::remove_all(ran.parent_path());
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].line, "GET /MERIDOKASetup.exe HTTP/1.1");
  EXPECT_EQ(seen[1].user_agent, "MERIDOKA/2.8.4");
}

}  // namespace
}  // namespace meridoka::testing

// The About window in front of the main window closes on Escape also after the main window
// behind it was clicked (the keyboard comes back to the window in front).
namespace meridoka::testing {
namespace {

struct ProgramAbout : ProgramDesktop {};

TEST_F(ProgramAbout, EscapeClosesAboutAfterTheMainWindowWasClicked) {
  start("en", {}, false, {{"TALVERNIX_OPEN", "about"}});
  const std::string about = wait_toplevel(".about", 15);
  ASSERT_FALSE(about.empty()) << prog->app_log();
  ::usleep(500000);
  // The main window's title, left of the About window's place.
  auto title = widget_box(app, "MERIDOKA · " + hostname());
  ASSERT_TRUE(title);
  ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string((*title)[0] + 4), std::to_string((*title)[1] + (*title)[3] / 2),
                      "click", "1"}).status, 0);
  ::usleep(600000);
  screenshot_root("about_after_main_click_program.png");
  EXPECT_EQ(ask("winfo viewable " + about), "1");
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return ask("winfo exists " + about) == "0"; }, 5)) << "About ignored Escape; focus "
                                                                                   << ask("focus");
  EXPECT_TRUE(prog->running());
}

}  // namespace
}  // namespace meridoka::testing
