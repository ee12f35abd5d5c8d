// The real program with its window on the test display and a phone page in headless Chromium
// (tests/browser/live_phone.mjs): the window's refresh loop clears a file the phone has
// downloaded from the shared list, and lights the lamp for a file the phone uploaded, all
// without a protocol error in app.log. Root screenshots go to artifacts/live/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "tests/support/display.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* PAIR = "liveWindowPair_0123";

struct ProgramLive : ::testing::Test {
  TempDir home;
  std::unique_ptr<MeridokaProcess> prog;
  int phone_pid = -1;
  fs::path status_file, out_dir;

  void SetUp() override {
    std::string why;
    if (!ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    write_file(home.path() / "data" / "lang.json", R"({"lang": "zh", "src": "user"})");
    MeridokaProcess::Options o;
    o.args = {};
    o.home = home.path();
    o.env["TALVERNIX_PAIR"] = PAIR;
    prog = std::make_unique<MeridokaProcess>(o);
    ASSERT_TRUE(prog->running()) << prog->output();
    out_dir = artifacts_dir() / "live";
    fs::create_directories(out_dir);
    status_file = home.path() / "phone.status";
  }
  void TearDown() override {
    if (phone_pid > 0) end_process(phone_pid);
    prog.reset();
  }
  void start_phone(std::vector<std::string> extra) {
    std::vector<std::string> argv{"node", std::string(MERIDOKA_SOURCE_DIR) + "/tests/browser/live_phone.mjs",
                                  "--port", std::to_string(prog->port()), "--pair", PAIR,
                                  "--src", MERIDOKA_SOURCE_DIR, "--out", (out_dir / "program").string(),
                                  "--status", status_file.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    phone_pid = spawn_background(argv);
    ASSERT_GT(phone_pid, 0);
  }
  std::string phone_status() {
    std::ifstream f(status_file);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The shared list as the PC sees it.
  Json pc_list() {
    auto r = http_once(prog->port(), "GET", "/api/list", {}, {}, PC_IP);
    if (!r || r->status != 200) return Json::array();
    Json j = Json::parse(r->body, nullptr, false);
    return j.is_object() && j.contains("items") ? j["items"] : Json::array();
  }
  void root_shot(const std::string& name) {
    EXPECT_EQ(run_tool({"import", "-window", "root", (out_dir / (name + ".png")).string()}).status, 0);
  }
};

TEST_F(ProgramLive, TheWindowClearsADownloadedFileAndLightsTheLampForAnUpload) {
  // The PC offers a file (as the PC itself, from 127.0.0.1).
  auto up = http_once(prog->port(), "PUT", "/api/upload?name=minutes.txt&sender=%E7%94%B5%E8%84%91", {},
                      std::string(64 * 1024, 'm'), PC_IP);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  std::string id = Json::parse(up->body)["item"]["id"];
  ASSERT_EQ(pc_list().size(), 1u);

  start_phone({"--mode", "download", "--id", id});
  bool cleared = false;
  for (double end = base::now() + 60; base::now() < end && !cleared; ::usleep(100000)) {
    ASSERT_EQ(phone_status().find("error"), std::string::npos) << phone_status();
    cleared = phone_status().find("downloaded") != std::string::npos && pc_list().empty();
  }
  ASSERT_TRUE(cleared) << "still listed: " << pc_list().dump() << "; phone: " << phone_status();
  root_shot("program-send-delivered");
  // The shared file was drawn in the send list while the window was being built, and cleared
  // again, without one protocol error (the catch-all handler logs "X error …").
  EXPECT_EQ(prog->app_log().find("X error"), std::string::npos) << prog->app_log();
  end_process(phone_pid);
  phone_pid = -1;

  // A phone uploads: the window's inbox takes it in and the lamp starts.
  fs::path file = home.path() / "phone-files" / "scan.pdf";
  write_file(file, std::string(512 * 1024, 's'));
  ::unlink(status_file.c_str());
  start_phone({"--mode", "upload", "--file", file.string(), "--rate", "262144"});
  bool lit = false;
  for (double end = base::now() + 60; base::now() < end && !lit; ::usleep(100000)) {
    ASSERT_EQ(phone_status().find("error"), std::string::npos) << phone_status();
    lit = prog->app_log().find("bulb: 新条目 1 个，绿灯开始闪（列表折叠）") != std::string::npos;
  }
  ASSERT_TRUE(lit) << prog->app_log();
  root_shot("program-lamp-a");
  ::usleep(250000);
  root_shot("program-lamp-b");
  EXPECT_EQ(prog->app_log().find("tick err"), std::string::npos) << prog->app_log();
  EXPECT_EQ(prog->app_log().find("X error"), std::string::npos) << prog->app_log();
}

}  // namespace
}  // namespace meridoka::testing
