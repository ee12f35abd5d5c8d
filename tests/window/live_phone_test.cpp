// The live view with a real phone: the backend serves in this process, the stand-in window runs
// its refresh loop, and the phone page in headless Chromium (tests/browser/live_phone.mjs)
// uploads or downloads over loopback from 127.0.0.2. Screenshots go to artifacts/live/.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "backend/phones/pairing.h"
#include "backend/store/folders.h"
#include "backend/store/outbox.h"
#include "backend/store/state.h"
#include "backend/app/listeners.h"
#include "backend/app/load.h"
#include "backend/http/listener.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "desktop/toolkit/tk.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"
#include "tests/window/live_window.h"
#include "tests/support/run_values.h"

namespace meridoka::window {
namespace {

namespace fs = std::filesystem;

// Three parties run side by side: the server on its own thread, the window on the test's thread,
// and the phone page as a child process. The phone reaches the server over loopback and reports
// back through the status file. The window moves on only while a test pumps Tk, so every wait here
// has to pump rather than sleep.
struct LivePhone : testing::LiveWindowTest {
  std::unique_ptr<http::VernoServer> srv;
  std::thread serving;
  int phone_pid = -1;
  fs::path status_file, out_dir;

  void SetUp() override {
    testing::LiveWindowTest::SetUp();
    if (IsSkipped()) return;
    // The ports are picked free for each run, and the update address points at this machine, so no
    // test asks a remote host for a version.
    env.set("TALVERNIX_PORT", std::to_string(testing::free_port_range(11)))
        .set("TALVERNIX_LOCK_PORT", std::to_string(testing::free_port_range(1)))
        .set("QW_UPDATE_URL", "http://127.0.0.1:9/meridokadownload/version.json");
    app::load_backend();
    // The phone pages are the built program's.
    testing::change_folders([&](store::Folders& f) { f.WEB = fs::path(MERIDOKA_BIN).parent_path() / "web"; });
    base::set_log_dir(store::folders().DATA);
    srv = app::bind_server();
    ASSERT_TRUE(srv) << "no port to serve on";
    // The thread borrows the server through a raw pointer while srv keeps owning it, so srv must
    // stay alive until serving is joined.
    serving = std::thread([s = srv.get()] { s->serve_forever(); });
    out_dir = testing::artifacts_dir() / "live";
    fs::create_directories(out_dir);
    status_file = root.path() / "phone.status";
    tick(c(), false);  // the loop, as the builder starts it
  }
  // GoogleTest calls this even when SetUp skipped or stopped early, so each step first checks that
  // its part was started. The phone ends first, then the window context, then the server. The join
  // comes after shutdown, which lets serve_forever return, and it must happen because destroying a
  // joinable std::thread terminates the process.
  void TearDown() override {
    if (phone_pid > 0) testing::end_process(phone_pid);
    ctx.reset();
    if (srv) {
      srv->shutdown();
      srv->server_close();
    }
    if (serving.joinable()) serving.join();
    testing::LiveWindowTest::TearDown();
  }

  void start_phone(std::vector<std::string> extra) {
    std::vector<std::string> argv{"node", std::string(MERIDOKA_SOURCE_DIR) + "/tests/browser/live_phone.mjs",
                                  "--port", std::to_string(runtime::run().PORT.load()), "--pair", phones::PAIR,
                                  "--src", MERIDOKA_SOURCE_DIR, "--out", out_dir.string(),
                                  "--status", status_file.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    phone_pid = testing::spawn_background(argv);
    ASSERT_GT(phone_pid, 0);
  }
  std::string phone_status() {
    // Until the phone writes its status the file does not open and the result is an empty string,
    // so phone_failed() is false while the page is still starting.
    std::ifstream f(status_file);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool phone_failed() { return phone_status().find("error") != std::string::npos; }
  // Keeps the window as it looks now.
  fs::path shot(const std::string& name) {
    // Pending redraws are carried out first, otherwise the picture could show the state before the
    // last change.
    toolkit::Tk::update();
    // Tk gives the window id as hexadecimal text with a 0x prefix, which stoul accepts in base 16.
    auto id = std::stoul(toolkit::winfo("id", top), nullptr, 16);
    fs::path p = out_dir / (name + ".png");
    EXPECT_TRUE(testing::screenshot_png(id, p)) << p;
    return p;
  }
  static std::string bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST_F(LivePhone, AnUploadShowsInProgressThenInTheInboxAndTheLampBlinks) {
  fs::path file = root.path() / "phone-files" / "holiday-video.bin";
  testing::write_file(file, std::string(1536 * 1024, 'v'));
  toggle_inbox(c());  // open, so the rows show in the screenshots
  // The file's 1572864 bytes are six times the rate value, which leaves the transfer under way
  // long enough for the polling below to catch it.
  start_phone({"--mode", "upload", "--file", file.string(), "--rate", "262144"});
  bool saw_progress = false, done = false;
  double end = base::monotonic() + 120;
  while (base::monotonic() < end && !phone_failed()) {
    toolkit::Tk::pump(0.1);
    std::string cnt = text_of(c().inbox.in_cnt);
    // rfind from position 0 is a prefix test, so finished files counted later in the label do not
    // matter. The flag keeps the checks and the screenshot to the first sighting.
    if (!saw_progress && cnt.rfind("传送中 1\u00A0个", 0) == 0) {
      saw_progress = true;
      EXPECT_EQ(c().inbox.in_items[0]["receiving"], true);
      EXPECT_FALSE(c().inbox.in_rows->texts.empty());
      EXPECT_EQ(toolkit::cget(c().inbox.in_rows->rows[0].frame + ".meta", "text"), "Pixel 7");
      shot("upload-in-progress");
    }
    // The count alone is not enough, since the blinking checked below needs the lamp running. It
    // starts although the inbox is already open: unfolding stops a running lamp but does not hold
    // back the next arrival's.
    if (cnt == "1\u00A0个文件 · 1.5\u00A0MB" && c().inbox.bulb_state.on) {
      done = true;
      break;
    }
  }
  // Asked before the other two, so that a phone error is reported as such and not as a missing
  // count.
  ASSERT_FALSE(phone_failed()) << phone_status();
  ASSERT_TRUE(saw_progress) << "the inbox never counted the upload; phone: " << phone_status();
  ASSERT_TRUE(done) << "inbox count: " << text_of(c().inbox.in_cnt) << "; phone: " << phone_status();
  EXPECT_EQ(text_of(c().status.stat_lbl), "手机已连接");
  EXPECT_TRUE(c().qr_card.qr_state.collapsed);
  ASSERT_EQ(c().inbox.in_items.size(), 1u);
  EXPECT_EQ(c().inbox.in_items[0]["name"], "holiday-video.bin");
  EXPECT_EQ(toolkit::cget(c().inbox.in_rows->rows[0].status, "text"), "✓ 已送到");
  EXPECT_EQ(fs::file_size(store::folders().RECV / "holiday-video.bin"), 1536u * 1024);

  // The lamp, green and dark by turns.
  fs::path lit, dark;
  // Polls every 20 ms to catch one picture of each phase and ends as soon as it has both, or after
  // 3 seconds.
  for (double stop = base::monotonic() + 3; base::monotonic() < stop && (lit.empty() || dark.empty());) {
    toolkit::Tk::pump(0.02);
    if (lit.empty() && c().inbox.bulb_state.lit) lit = shot("lamp-lit");
    // A stopped lamp is unlit too, so the dark picture counts only while the lamp is still on.
    if (dark.empty() && !c().inbox.bulb_state.lit && c().inbox.bulb_state.on) dark = shot("lamp-dark");
  }
  ASSERT_FALSE(lit.empty());
  ASSERT_FALSE(dark.empty());
  // The flags say only what the lamp's state is; differing pictures show that the change reaches
  // the screen.
  EXPECT_NE(bytes_of(lit), bytes_of(dark)) << "the lamp looks the same lit and dark";
  // Folding the inbox ends the blinking.
  toggle_inbox(c());
  EXPECT_FALSE(c().inbox.bulb_state.on);
  shot("inbox-folded");
}

TEST_F(LivePhone, AFileTheShareLeavesTheSendListWithItsNoticeOnceThePhoneHasIt) {
  fs::path file = root.path() / "pc" / "quarterly-report.pdf";
  testing::write_file(file, std::string(200 * 1024, 'r'));
  // The returned entry carries the id by which the phone is told what to download.
  Json added = store::add_outbox(Json::array({file.string()}));
  std::string id = added[0]["id"];
  force_refresh(c());
  ASSERT_EQ(c().send_area.drop_n, 1);
  EXPECT_EQ(text_of(c().send_area.drop_title), "待发送 · 1\u00A0个文件 · 共 200.0\u00A0KB");
  shot("send-list-waiting");
  start_phone({"--mode", "download", "--id", id});
  bool gone = false;
  double end = base::monotonic() + 90;
  while (base::monotonic() < end && !phone_failed()) {
    toolkit::Tk::pump(0.1);
    // Both must hold in the same pass: the row has left the list and its notice is up. The notice
    // is temporary, so the checks after the loop read it without pumping again.
    if (c().send_area.drop_n == 0 && flash_text(c()) == "「quarterly-report.pdf」已完成传送") {
      gone = true;
      break;
    }
  }
  ASSERT_FALSE(phone_failed()) << phone_status();
  ASSERT_TRUE(gone) << "send rows: " << c().send_area.drop_n << "; flash: " << flash_text(c()) << "; phone: " << phone_status();
  EXPECT_EQ(text_of(c().send_area.drop_sub), "「quarterly-report.pdf」已完成传送");
  EXPECT_EQ(toolkit::cget(c().send_area.drop_sub, "fg"), toolkit::OK);
  // The entry is gone from the store as well, not just from the drawn list.
  EXPECT_TRUE(store::list_items().empty());
  shot("send-list-delivered");
}

}  // namespace
}  // namespace meridoka::window
