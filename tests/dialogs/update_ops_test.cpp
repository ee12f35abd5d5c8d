// The update actions of a window drawing, as the program implements them, driven with the real
// message window: the menu's check finds a signed newer version, its offer opens the upgrade
// window, and About shows this computer's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/runtime/runtime.h"
#include "backend/app/load.h"
#include "desktop/dialogs/message.h"
#include "desktop/dialogs/update_ops.h"
#include "desktop/toolkit/tk.h"
#include "desktop/app/desktop_actions.h"
#include "tests/dialogs/signing.h"
#include "tests/support/stub_server.h"
#include "tests/support/test_env.h"
#include "tests/support/display.h"
#include "tests/support/window_fixture.h"
#include "tests/support/run_values.h"

namespace mt = meridoka::testing;
using namespace meridoka;
using namespace meridoka::dialogs;
using namespace meridoka::toolkit;

namespace {

using meridoka::testing::descendants;
using meridoka::testing::toplevel_titled;

// The window's buttons left to right by text, with their paths.
std::vector<std::pair<std::string, std::string>> buttons(const std::string& w) {
  std::vector<std::string> all;
  descendants(w, all);
  // The x position comes first in the pair so that a plain sort orders the buttons as they appear
  // on screen; the order in which the widgets were created plays no part.
  std::vector<std::pair<long long, std::pair<std::string, std::string>>> found;
  for (const auto& c : all) {
    if (winfo("class", c) == "Button") found.push_back({winfo_int("rootx", c), {cget(c, "text"), c}});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Gives each test a shown window with a status label, its own home folder and a local server. A
// test calls with_update first to choose the settings, then triggers actions through ctx and lets
// pump_until run the event loop while it waits.
struct UpdateSlots : mt::WindowTest {
  mt::TempDir home;
  mt::ScopedEnv env;
  mt::StubServer srv;
  std::shared_ptr<window::WindowContext> ctx;

  void SetUp() override {
    WindowTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the code
    // below would go on to use a window that may not be there.
    if (IsSkipped()) return;
    env.set("TALVERNIX_HOME", home.path().string());
    // Download folders are made in the temporary folder: this test's own.
    std::filesystem::create_directories(home.path() / "tmp");
    env.set("TMPDIR", (home.path() / "tmp").string());
    call({"wm", "geometry", top, "470x300+100+50"});
    call({"wm", "deiconify", top});
    pump_until([&] { return winfo("viewable", top) == "1"; });
    ctx = std::make_shared<window::WindowContext>();
    ctx->root = top;
    ctx->status.stat_lbl = new_path(top, "stat");
    create("label", ctx->status.stat_lbl, {{"text", "等待手机扫码连接…"}});
    call({"pack", ctx->status.stat_lbl});
  }
  void TearDown() override {
    // The context refers to the test's window and owns the actions working on it, so it goes
    // before the base fixture takes its own things down.
    ctx.reset();
    WindowTest::TearDown();
  }
  // The drawing's actions with these update settings (the drawing in force from now on).
  void with_update(const UpdateSettings& s) { ctx->set_actions(std::make_unique<app::DesktopActions>(*ctx, s)); }
  // Runs Tk's events between looks, since a plain sleep would freeze the windows being waited for.
  // Ten seconds are 200 rounds of 0.05 s, and done() gets one last look at the end.
  bool pump_until(const std::function<bool()>& done, double secs = 10) {
    for (int i = 0; i < secs * 20; ++i) {
      if (done()) return true;
      Tk::pump(0.05);
    }
    return done();
  }
};

}  // namespace

TEST_F(UpdateSlots, TheMenuCheckOffersTheUpgradeInTheMessageWindow) {
  auto signer = mt::build_test_signer();
  // The program accepts offers signed by its pinned key only, so without the matching private half
  // this test has no valid offer to make.
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  const std::string bytes(300000, 'i');
  srv.answer("/meridokadownload/version.json",
             mt::stub(200, mt::signed_manifest(signer.get(), "2.9.0", srv.url("/MERIDOKASetup.exe"), bytes)));
  mt::StubAnswer slow = mt::stub(200, bytes);
  // 300000 bytes in blocks of 8192 make 37 blocks; at 50 ms each that is nearly two seconds, long
  // enough to find the download window and cancel it before it is done.
  slow.block = 8192;
  slow.delay_ms = 50;
  srv.answer("/MERIDOKASetup.exe", slow);
  with_update({"2.8.4", "2026-12-10f", true, srv.url("/meridokadownload/version.json"), srv.url("/")});

  ctx->actions().check_update();
  // Read without pumping first: the status text has to be set before check_update() returns.
  EXPECT_EQ(cget(ctx->status.stat_lbl, "text"), "正在检测新版本…");
  EXPECT_EQ(ctx->status.stat_note.text, "正在检测新版本…");
  std::string found;
  // The search stores the path it finds, so found holds the window's name once the wait succeeds.
  ASSERT_TRUE(pump_until([&] { return !(found = toplevel_titled("发现新版本")).empty(); }));
  // The note about checking must be gone as soon as the result window is up, both from the label
  // and from the stored note.
  EXPECT_EQ(cget(ctx->status.stat_lbl, "text"), "");
  EXPECT_EQ(ctx->status.stat_note.until, 0.0);
  ASSERT_TRUE(pump_until([&] { return winfo("viewable", found) == "1"; }));
  Tk::pump(0.2);
  // Tk gives the frame's id as hexadecimal text such as 0x1c00007; base 0 lets stoul take the base
  // from the prefix.
  EXPECT_TRUE(mt::screenshot_png(std::stoul(call({"wm", "frame", found}), nullptr, 0),
                                 mt::artifacts_dir() / "update_found.png"));
  auto row = buttons(found);
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[0].first, "知道了");
  EXPECT_EQ(row[1].first, "立即升级");
  EXPECT_EQ(row[2].first, "打开下载页");
  // Only the manifest has been asked so far: the installer is not fetched until the upgrade button
  // is pressed.
  ASSERT_EQ(srv.seen().size(), 1u);
  EXPECT_EQ(srv.seen()[0].user_agent, "MERIDOKA/2.8.4");

  // "立即升级" opens the upgrade window and closes the message.
  call({row[1].second, "invoke"});
  std::string pw;
  ASSERT_TRUE(pump_until([&] { return !(pw = toplevel_titled("正在下载更新")).empty(); }));
  EXPECT_TRUE(toplevel_titled("发现新版本").empty());
  auto up_row = buttons(pw);
  // While the download runs, cancelling is the only choice; a second button here would mean the
  // install was offered too early.
  ASSERT_EQ(up_row.size(), 1u);
  EXPECT_EQ(up_row[0].first, "取消");
  call({up_row[0].second, "invoke"});
  // Checked right after the button call with no pumping between, so cancelling must close the
  // window at once.
  EXPECT_TRUE(toplevel_titled("正在下载更新").empty());
}

TEST_F(UpdateSlots, AboutShowsThisComputer) {
  // The name is a value of the whole run and not of this fixture, which is why the last line
  // clears it again.
  mt::change_run([&](runtime::Runtime& r) { r.PC_NAME = "desk-7"; });
  with_update({"2.8.4", "2026-12-10f", false, "", ""});
  ctx->actions().about_dialog();
  const std::string w = toplevel_titled("关于 MERIDOKA");
  ASSERT_FALSE(w.empty());
  std::vector<std::string> all;
  descendants(w, all);
  bool seen = false;
  // Any label with exactly this text counts, so the test does not depend on where the About window
  // shows the name.
  for (const auto& c : all) seen = seen || (winfo("class", c) == "Label" && cget(c, "text") == "desk-7");
  EXPECT_TRUE(seen);
  destroy(w);
  // Without an address the check answers at once, in the message window.
  ctx->actions().check_update();
  // No events are pumped after the call: with an empty address there is nothing to fetch, and the
  // message must already be open.
  EXPECT_FALSE(toplevel_titled("检测新版本").empty());
  mt::change_run([](runtime::Runtime& r) { r.PC_NAME.clear(); });
}

TEST(UpdateResult, TravelsThroughTheSlotAsJson) {
  UpdateCheckResult r;
  r.new_version = "2.9.0";
  r.url = "http://h/M.exe";
  r.offer = {"ab", "12", "c2ln"};
  // The result goes to JSON and back, and each field is compared, since one left out on either
  // side would lose the link or break the signature check later.
  UpdateCheckResult back = result_from_json(result_to_json(r));
  EXPECT_EQ(back.new_version, r.new_version);
  EXPECT_EQ(back.url, r.url);
  EXPECT_EQ(back.offer.sha256, "ab");
  EXPECT_EQ(back.offer.size, "12");
  EXPECT_EQ(back.offer.sig, "c2ln");
  // JSON of the wrong kind, here an array in place of an object, must read as no new version and
  // not throw.
  EXPECT_FALSE(result_from_json(Json::array()).new_version);
}
