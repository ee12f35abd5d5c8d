// The update check command, the upgrade window and the About window, driven in the toolkit
// against a manifest and installer served on loopback; screenshots go to <build>/artifacts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/dialogs/about_window.h"
#include "desktop/dialogs/update_verify.h"
#include "desktop/dialogs/update_window.h"
#include "desktop/toolkit/tk.h"
#include "tests/dialogs/signing.h"
#include "tests/support/stub_server.h"
#include "tests/support/test_env.h"
#include "tests/support/display.h"
#include "tests/support/window_fixture.h"

namespace fs = std::filesystem;
namespace mt = meridoka::testing;
using namespace meridoka::dialogs;
using namespace meridoka::toolkit;

namespace {

// One recorded call of msg_win. Each button keeps its label first and its action second, so a test
// can compare the labels and then run the action as a click would.
struct Msg {
  std::string title, body;
  std::vector<ExtraButton> buttons;
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& b : buttons) out.push_back(b.first);
    return out;
  }
};

using mt::descendants;
using mt::toplevel_titled;

// The first widget below w whose option has that value ("" when none).
std::string find_by(const std::string& w, const std::string& option, const std::string& value) {
  std::vector<std::string> all;
  descendants(w, all);
  for (const auto& c : all) {
    std::string v;
    // Widget classes differ in their options, and cget fails on an unknown one, so it is tried
    // first. A widget without the option keeps v empty, which means that searching for an empty
    // value would match it.
    if (try_call({c, "cget", "-" + option})) v = call({c, "cget", "-" + option});
    if (v == value) return c;
  }
  return {};
}

std::string texts_below(const std::string& w) {
  std::vector<std::string> all;
  descendants(w, all);
  std::string out;
  for (const auto& c : all) {
    // Only widgets of class Label count. Each text ends in "|", so a search string can check
    // neighbouring labels in order and also show an empty one, as in "电脑：||".
    if (call({"winfo", "class", c}) == "Label") out += call({c, "cget", "-text"}) + "|";
  }
  return out;
}

// Gives each test a main window, a stub server and an environment whose callbacks write into the
// fields here. Nothing is really shown by msg_win, opened, run or quit; the tests read msgs,
// opened, handed and quits instead.
struct UpdateWindows : mt::WindowTest {
  mt::TempDir home;
  mt::ScopedEnv env;
  std::vector<Msg> msgs;
  std::vector<std::string> opened;
  std::vector<fs::path> handed;
  int quits = 0;
  std::string status;
  mt::StubServer srv;
  // Stays null when the build pins a real signer; tests that must sign an offer then skip
  // themselves.
  mt::PKey signer{nullptr, EVP_PKEY_free};

  void SetUp() override {
    WindowTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked again here
    // before any widget is made.
    if (IsSkipped()) return;
    env.set("TALVERNIX_HOME", home.path().string());
    // Download folders are made in the temporary folder: this test's own.
    std::filesystem::create_directories(home.path() / "tmp");
    env.set("TMPDIR", (home.path() / "tmp").string());
    status = new_path(top, "status");
    // The starting text lets a test tell a label that was left alone from one that the check
    // changed or cleared.
    create("label", status, {{"text", "等待手机扫码连接…"}});
    call({"pack", status});
    call({"wm", "geometry", top, "360x200+40+40"});
    call({"wm", "deiconify", top});
    pump_until([&] { return winfo("viewable", top) == "1"; });
    signer = mt::build_test_signer();
  }
  // frozen stands for an installed program, false for a development run; only the former is
  // offered the automatic upgrade.
  UpdateWindowEnv uenv(bool frozen = true) {
    UpdateWindowEnv e;
    e.root = top;
    e.status_label = status;
    e.app_version = "2.8.4";
    e.app_build = "2026-12-10f";
    e.frozen = frozen;
    e.update_url = srv.url("/meridokadownload/version.json");
    e.page_url = srv.url("/");
    e.msg_win = [this](const std::string& t, const std::string& b, std::vector<ExtraButton> x) {
      msgs.push_back({t, b, std::move(x)});
    };
    e.quit_app = [this] { ++quits; };
    e.open_address = [this](const std::string& a) { opened.push_back(a); };
    // Reports success without starting the file, so the flow carries on to quit_app while the test
    // keeps the path for inspection.
    e.start_handoff = [this](const fs::path& p) {
      handed.push_back(p);
      return std::pair<bool, std::string>{true, ""};
    };
    return e;
  }
  // Runs the event loop in steps of 0.05 s until done() holds: 10 seconds are 200 rounds. The
  // condition is tried once more after the last step, so a result arriving in that step still
  // counts.
  bool pump_until(const std::function<bool()>& done, double secs = 10) {
    for (int i = 0; i < secs * 20; ++i) {
      if (done()) return true;
      Tk::pump(0.05);
    }
    return done();
  }
  // A result the check would give for `bytes` offered as `version`, signed by key.
  UpdateCheckResult offer(EVP_PKEY* key, const std::string& version, const std::string& bytes,
                          const std::string& path = "/MERIDOKASetup.exe") {
    // The signature covers version, size and checksum but not the path. A test can therefore pair
    // a valid offer with a path that serves other bytes, or none.
    UpdateCheckResult r;
    r.new_version = version;
    r.url = srv.url(path);
    r.offer.size = std::to_string(bytes.size());
    r.offer.sha256 = mt::sha256_hex(bytes);
    r.offer.sig = mt::sign_b64(key, signed_message(version, r.offer.size, r.offer.sha256));
    return r;
  }
};

std::string installer_bytes() {
  std::string s = "#!/bin/sh\nexit 0\n";
  // Grows one letter at a time to exactly 600000 bytes, script header included, which the window
  // shows as 0.6 MB.
  for (int i = 0; s.size() < 600000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

TEST_F(UpdateWindows, WithoutAnAddressTheCheckAsksNobody) {
  auto e = uenv();
  e.update_url.clear();
  check_update(e);
  // Nothing pumps the event loop before this, so without an address the answer must come within
  // the call itself.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].title, "检测新版本");
  EXPECT_EQ(msgs[0].body, "当前版本 v2.8.4（2026-12-10f）。\n\n已经是最新版本，暂时没有可用的更新。");
  EXPECT_EQ(cget(status, "text"), "等待手机扫码连接…");
  EXPECT_TRUE(srv.seen().empty());
}

TEST_F(UpdateWindows, TheCheckMakesOneRequestAndWordsEachOutcome) {
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  // Signed over the single byte "x"; no installer is fetched in this test, so the content does not
  // matter.
  const std::string signed_newer = mt::signed_manifest(signer.get(), "2.9.0", srv.url("/M.exe"), "x");
  // The automatic upgrade needs both a signed manifest and an installed program; otherwise the
  // button only opens a page. The version "9{cur}" must appear literally in the body: text that
  // was filled in is not searched for placeholders again.
  struct Case {
    const char* what;
    std::string manifest;
    bool frozen;
    std::string title, body;
    std::vector<std::string> buttons;
  } cases[] = {
      {"signed newer, installed", signed_newer, true, "发现新版本",
       "有新版本 v2.9.0，当前版本 v2.8.4。\n\n点「立即升级」自动下载并安装，期间程序会关闭一次。",
       {"立即升级", "打开下载页"}},
      {"signed newer, development run", signed_newer, false, "发现新版本",
       "有新版本 v2.9.0，当前版本 v2.8.4。\n\n点「立即下载」打开下载页。", {"立即下载"}},
      {"unsigned newer", R"({"version": "2.9.0", "url": "http://h/M.exe"})", true, "发现新版本",
       "有新版本 v2.9.0，当前版本 v2.8.4。\n\n点「立即下载」打开下载页。", {"立即下载"}},
      {"fields filled once", R"({"version": "9{cur}"})", true, "发现新版本",
       "有新版本 v9{cur}，当前版本 v2.8.4。\n\n点「立即下载」打开下载页。", {"立即下载"}},
      {"same version", R"({"version": "2.8.4"})", true, "检测新版本", "当前版本 v2.8.4 已经是最新版本。", {}},
  };
  for (const auto& c : cases) {
    // A server for each row, so the requests counted below belong to that row alone.
    mt::StubServer one;
    one.answer("/meridokadownload/version.json", mt::stub(200, c.manifest));
    msgs.clear();
    auto e = uenv(c.frozen);
    e.update_url = one.url("/meridokadownload/version.json");
    e.page_url = one.url("/");
    check_update(e);
    // The label changes inside the call, before any event is handled, and is emptied once the
    // answer is in.
    EXPECT_EQ(cget(status, "text"), "正在检测新版本…") << c.what;
    ASSERT_TRUE(pump_until([&] { return !msgs.empty(); })) << c.what;
    EXPECT_EQ(cget(status, "text"), "") << c.what;
    EXPECT_EQ(msgs[0].title, c.title) << c.what;
    EXPECT_EQ(msgs[0].body, c.body) << c.what;
    EXPECT_EQ(msgs[0].labels(), c.buttons) << c.what;
    auto seen = one.seen();
    // page_url leads to the same server, so also fetching the download page would show up as a
    // second request.
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].line, "GET /meridokadownload/version.json HTTP/1.1");
    EXPECT_EQ(seen[0].user_agent, "MERIDOKA/2.8.4");
  }
  // "立即下载" opens the link itself; a link that is no web address opens the download page.
  msgs.back().buttons.clear();
  UpdateCheckResult r;
  r.new_version = "2.9.0";
  // Only the link's scheme makes it unusable here, so the button has to fall back to page_url; the
  // second round, with an http link, opens that link.
  r.url = "javascript:alert(1)";
  auto e = uenv(false);
  show_check_result(e, r);
  msgs.back().buttons.at(0).second();
  r.url = "http://h/M.exe";
  show_check_result(e, r);
  msgs.back().buttons.at(0).second();
  EXPECT_EQ(opened, (std::vector<std::string>{e.page_url, "http://h/M.exe"}));
}

TEST_F(UpdateWindows, FailuresOfTheCheckAreWordedByKind) {
  auto e = uenv();
  UpdateCheckResult r;
  // This exact text marks a server that answered without a version. Other error text is worded as
  // a failed connection, and the raw message is not shown to the user.
  r.err = "no-version";
  show_check_result(e, r);
  r.err = "Couldn't connect to server";
  show_check_result(e, r);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].body, "更新服务器暂时没有版本信息。\n\n当前版本 v2.8.4。");
  EXPECT_EQ(msgs[1].body, "暂时连不上更新服务器。\n\n当前版本 v2.8.4。\n（网络恢复后再试一次即可）");
}

TEST_F(UpdateWindows, DownloadShowsProgressCancelsThenInstallsAVerifiedInstaller) {
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  const std::string bytes = installer_bytes();
  mt::StubAnswer slow = mt::stub(200, bytes);
  // In blocks of 16384 bytes, 600000 bytes need 37; at 40 ms each that is about 1.5 s, time enough
  // to see progress and cancel midway.
  slow.block = 16384;
  slow.delay_ms = 40;
  srv.answer("/MERIDOKASetup.exe", slow);
  auto e = uenv();

  // Cancel: the window goes at once and nothing follows.
  upgrade_flow(e, offer(signer.get(), "2.9.0", bytes));
  std::string pw;
  // The condition also stores the path in pw, so pw names the window once the wait succeeds.
  ASSERT_TRUE(pump_until([&] { return !(pw = toplevel_titled("正在下载更新")).empty(); }));
  const std::string bar = find_by(pw, "mode", "determinate");
  ASSERT_FALSE(bar.empty());
  // Waits until the bar has really moved, so that the cancel below meets a running download.
  ASSERT_TRUE(pump_until([&] { return std::stod(call({bar, "cget", "-value"})) > 10; }));
  EXPECT_NE(texts_below(pw).find(" / 0.6 MB"), std::string::npos) << texts_below(pw);
  ASSERT_TRUE(pump_until([&] { return winfo("viewable", pw) == "1"; }));
  // wm frame gives the window number as text like 0x1a00007; base 0 lets stoul accept the prefix.
  EXPECT_TRUE(mt::screenshot_png(std::stoul(call({"wm", "frame", pw}), nullptr, 0),
                                 mt::artifacts_dir() / "upgrade_progress.png"));
  const std::string cancel = find_by(pw, "text", "取消");
  ASSERT_FALSE(cancel.empty());
  call({cancel, "invoke"});
  EXPECT_FALSE(exists(pw));
  // Keeps handling events after the cancel, so a late result or error from the abandoned download
  // would have its chance to appear in msgs.
  Tk::pump(1.5);
  EXPECT_TRUE(msgs.empty());

  // The whole download, then "立即安装" hands over the checked installer and quits.
  srv.answer("/MERIDOKASetup.exe", mt::stub(200, bytes));
  upgrade_flow(e, offer(signer.get(), "2.9.0", bytes));
  ASSERT_TRUE(pump_until([&] {
    // Looked up anew in each round, since the window may not exist yet in the first ones.
    pw = toplevel_titled("正在下载更新");
    return !pw.empty() && !find_by(pw, "text", "下载完成").empty();
  }));
  const std::string texts = texts_below(pw);
  EXPECT_NE(texts.find("0.6 MB · /"), std::string::npos) << texts;
  EXPECT_NE(texts.find("MERIDOKASetup-2.9.0.exe"), std::string::npos) << texts;
  const std::string install = find_by(pw, "text", "立即安装");
  ASSERT_FALSE(install.empty());
  EXPECT_FALSE(find_by(pw, "text", "取消").empty());
  ASSERT_TRUE(pump_until([&] { return winfo("viewable", pw) == "1"; }));
  Tk::pump(0.1);
  EXPECT_TRUE(mt::screenshot_png(std::stoul(call({"wm", "frame", pw}), nullptr, 0),
                                 mt::artifacts_dir() / "upgrade_done.png"));
  // The handover and the quit happen within this click: the checks below follow without pumping
  // the event loop.
  call({install, "invoke"});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(exists(pw));
  struct stat st {};
  ASSERT_EQ(stat(handed[0].c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & 0100) << "executable once checked";
  ASSERT_EQ(stat(handed[0].parent_path().c_str(), &st), 0);
  // Only the owner may enter or write the folder, so another account cannot swap the installer
  // between its check and its start.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(mt::read_file(handed[0]), bytes);
  // The folder is still there after the handover, and the test has to clear it away itself.
  fs::remove_all(handed[0].parent_path());
  EXPECT_TRUE(msgs.empty());
}

TEST_F(UpdateWindows, NothingRunsWhenTheInstallerIsNotTheSignedOne) {
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  const std::string bytes = installer_bytes();
  std::string flipped = bytes;
  flipped[5000] ^= 1;
  auto other = mt::fresh_signer();
  srv.answer("/good.exe", mt::stub(200, bytes));
  srv.answer("/flipped.exe", mt::stub(200, flipped));
  srv.answer("/short.exe", mt::stub(200, bytes, -2, 1000));
  // The first three rows download completely and fail the check; the short body already fails as a
  // download and gets the other message.
  struct Case {
    const char* what;
    UpdateCheckResult res;
    std::string body;
  } cases[] = {
      {"one flipped byte", offer(signer.get(), "2.9.0", bytes, "/flipped.exe"),
       "安装包没有通过校验，未运行。请到网页手动下载安装。"},
      {"wrong key", offer(other.get(), "2.9.0", bytes, "/good.exe"),
       "安装包没有通过校验，未运行。请到网页手动下载安装。"},
      {"old version", offer(signer.get(), "2.8.0", bytes, "/good.exe"),
       "安装包没有通过校验，未运行。请到网页手动下载安装。"},
      {"short body", offer(signer.get(), "2.9.0", bytes, "/short.exe"),
       "下载失败，请检查网络后重试，或到网页手动下载。"},
  };
  for (const auto& c : cases) {
    msgs.clear();
    upgrade_flow(uenv(), c.res);
    std::string install;
    // Either the install button or a message ends the wait, so the test holds whether a bad
    // installer is refused before the button appears or only on the click.
    ASSERT_TRUE(pump_until([&] {
      const std::string pw = toplevel_titled("正在下载更新");
      if (!pw.empty()) install = find_by(pw, "text", "立即安装");
      return !install.empty() || !msgs.empty();
    })) << c.what;
    if (!install.empty()) call({install, "invoke"});
    ASSERT_EQ(msgs.size(), 1u) << c.what;
    EXPECT_EQ(msgs[0].title, "检测新版本") << c.what;
    EXPECT_EQ(msgs[0].body, c.body) << c.what;
    EXPECT_TRUE(handed.empty()) << c.what;
    EXPECT_EQ(quits, 0) << c.what;
    EXPECT_TRUE(toplevel_titled("正在下载更新").empty()) << c.what;
  }
  // The download failure offers the installer link in the browser.
  ASSERT_EQ(msgs[0].labels(), std::vector<std::string>{"打开下载页"});
  msgs[0].buttons[0].second();
  EXPECT_EQ(opened, std::vector<std::string>{srv.url("/short.exe")});
  // A result without a web link opens no window at all.
  UpdateCheckResult none;
  none.new_version = "2.9.0";
  upgrade_flow(uenv(), none);
  Tk::update();
  EXPECT_TRUE(toplevel_titled("正在下载更新").empty());
}

TEST_F(UpdateWindows, AWindowClosedByItsFrameOffersNothingButStillReportsAFailure) {
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  const std::string bytes = installer_bytes();
  mt::StubAnswer slow = mt::stub(200, bytes);
  // 600000 bytes are 10 blocks of 65536, about 0.6 s at 60 ms each, so the transfer can finish
  // well within the 2 seconds pumped below.
  slow.block = 65536;
  slow.delay_ms = 60;
  srv.answer("/slow.exe", slow);
  struct Case {
    const char* path;
    // How many messages may follow once the window is gone: none for a download that succeeds, one
    // for a path that the server has no answer for.
    std::size_t msgs;
  } cases[] = {{"/slow.exe", 0}, {"/missing.exe", 1}};
  for (const auto& c : cases) {
    msgs.clear();
    upgrade_flow(uenv(), offer(signer.get(), "2.9.0", bytes, c.path));
    // Read without pumping: upgrade_flow must have made the window by the time it returns.
    std::string pw = toplevel_titled("正在下载更新");
    ASSERT_FALSE(pw.empty()) << c.path << " " << call({"winfo", "children", top}) << " msgs " << msgs.size();
    destroy(pw);  // what the frame's close box does: no cancel
    Tk::pump(2.0);
    EXPECT_EQ(msgs.size(), c.msgs) << c.path;
    EXPECT_TRUE(toplevel_titled("正在下载更新").empty()) << c.path;
    EXPECT_TRUE(handed.empty());
  }
  EXPECT_EQ(msgs.at(0).body, "下载失败，请检查网络后重试，或到网页手动下载。");
}

TEST_F(UpdateWindows, AboutShowsVersionAndComputerAndClosesOnEscape) {
  const std::string w = about_dialog({top, "2.8.4", "2026-12-10f", "office-pc"});
  ASSERT_TRUE(pump_until([&] { return winfo("viewable", w) == "1"; }));
  Tk::pump(0.2);
  EXPECT_EQ(call({"wm", "title", w}), "关于 MERIDOKA");
  const std::string texts = texts_below(w);
  EXPECT_NE(texts.find("关于 MERIDOKA|版本：|v2.8.4（2026-12-10f）|电脑：|office-pc|"), std::string::npos) << texts;
  EXPECT_NE(texts.find("扫码或打开 App 即可互传文件；\n两侧都有蓝牙时"), std::string::npos) << texts;
  // The grab keeps input away from the main window while the dialog is open.
  EXPECT_EQ(call({"grab", "current"}), w);
  // Centred on the main window, 60 px below its top.
  const long long ww = winfo_int("width", w), mw = winfo_int("width", top);
  // Half the difference in width is added to the main window's left edge: at x 40 and 360 wide, a
  // dialog 300 wide would start at 70. The 2 pixels of tolerance absorb rounding.
  EXPECT_NEAR(winfo_int("rootx", w), winfo_int("rootx", top) + (mw - ww) / 2, 2);
  std::string out;
  // xdotool matches the ASCII part of a title.
  EXPECT_EQ(mt::run_pumping({"xdotool", "search", "--name", "MERIDOKA"}, &out), 0);
  EXPECT_TRUE(mt::screenshot_png(std::stoul(call({"wm", "frame", w}), nullptr, 0),
                                 mt::artifacts_dir() / "about_window.png"));
  const std::string key = find_by(w, "text", "电脑：");
  // The key goes to a label inside the dialog, so closing cannot depend on the focus being on the
  // window itself.
  call({"focus", "-force", key});
  call({"event", "generate", key, "<Escape>"});
  Tk::update();
  EXPECT_FALSE(exists(w));

  // Without a computer name the row stays and its value label is empty, which gives two bars in a
  // row.
  const std::string empty = about_dialog({top, "2.8.4", "2026-12-10f", ""});
  EXPECT_NE(texts_below(empty).find("电脑：||"), std::string::npos);
  call({find_by(empty, "text", "关闭"), "invoke"});
  EXPECT_FALSE(exists(empty));
}
