// The Bluetooth chooser and send dialog as real windows over a fake radio: the interim list of
// known devices, the final list, a click that starts the wizard, and the texts of each outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/dialogs/bluetooth_dialogs.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/app/desktop_actions.h"
#include "desktop/window/hooks.h"
#include "tests/support/display.h"
#include "tests/support/test_env.h"
#include "tests/support/test_view.h"

namespace meridoka::dialogs {
namespace {

namespace fs = std::filesystem;
namespace tk = meridoka::toolkit;
using platform::BluetoothRawDevice;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(BluetoothRules, PlacesOfTheChooserAndTheSendDialog) {
  using tk::px;
  EXPECT_EQ(bt_menu_place(1000, 300, 470), (std::pair<long long, long long>{1000 + 470 - px(320), 300 + px(120)}));
  EXPECT_EQ(bt_menu_place(0, -500, 100), (std::pair<long long, long long>{px(8), px(8)}));
  // Shown main window: centred across it, a third down; narrower or shorter: aligned with it.
  EXPECT_EQ(bt_send_place(true, 100, 100, 600, 900, 300, 300, 1600, 1000), (std::pair<long long, long long>{250, 300}));
  EXPECT_EQ(bt_send_place(true, 100, 100, 200, 100, 300, 300, 1600, 1000), (std::pair<long long, long long>{100, 100}));
  // Hidden main window: by the screen.
  EXPECT_EQ(bt_send_place(false, 5000, 5000, 10, 10, 400, 300, 1600, 1000), (std::pair<long long, long long>{600, 233}));
  // Kept on the screen, px(40) above its bottom; a dialog larger than the screen at 0.
  EXPECT_EQ(bt_send_place(true, 1500, 900, 470, 600, 400, 300, 1600, 1000),
            (std::pair<long long, long long>{1200, 1000 - 300 - px(40)}));
  EXPECT_EQ(bt_send_place(true, 10, 10, 10, 10, 2000, 2000, 1600, 1000), (std::pair<long long, long long>{0, 0}));
  for (auto [n, rows] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 2}, {5, 5}, {6, 5}, {30, 5}})
    EXPECT_EQ(bt_list_height(n), rows * px(40) + px(6)) << n;
}

TEST(BluetoothRules, FoundTexts) {
  std::vector<platform::BluetoothDevice> devs(3);
  EXPECT_EQ(bt_found_text(devs), "找到 3 台设备。点某台可直接打开发送向导。");
  devs[1].connected = true;
  EXPECT_EQ(bt_found_text(devs), "找到 3 台设备（1 台已连接）。点某台可直接打开发送向导。");
  EXPECT_EQ(fill_count("Found %d device{p}", 1), "Found 1 device");
  EXPECT_EQ(fill_count("Found %d device{p}", 2), "Found 2 devices");
}

class FakeRadio : public platform::BluetoothApi {
 public:
  bool radio = true;
  int nearby = 0;  // more devices nearby, found by the inquiry
  bool find_first_radio() override { return radio; }
  std::vector<BluetoothRawDevice> devices(bool inquiry, int) override {
    BluetoothRawDevice paired;
    paired.address = 0x001122334455;
    paired.name = "Pixel 8";
    paired.cls = 2 << 8;
    paired.authenticated = true;
    if (!inquiry) return {paired};
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    BluetoothRawDevice conn = paired, near = paired;
    conn.address = 0x0A;
    conn.name = "Buds 100%";
    conn.cls = 4 << 8;
    conn.connected = true;
    near.address = 0x0B;
    near.name = "";
    near.authenticated = false;
    std::vector<BluetoothRawDevice> found{paired, conn, near};
    for (int i = 0; i < nearby; ++i) {
      BluetoothRawDevice more = near;
      more.address = 0x10 + i;
      more.name = "Speaker " + std::to_string(i + 1);
      found.push_back(more);
    }
    return found;
  }
};

class BluetoothWindows : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv env;
  std::shared_ptr<window::WindowContext> c;
  std::vector<std::tuple<std::string, std::string, double>> flashes;
  int refreshes = 0;
  bool radio = true;
  int nearby = 0;
  fs::path calls = tmp / "wizard.log";

  void SetUp() override {
    std::string why;
    if (!testing::ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    platform::set_bt_api_for_test([this] {
      auto f = std::make_unique<FakeRadio>();
      f->radio = radio;
      f->nearby = nearby;
      return f;
    });
    // A recording wizard first on PATH.
    fs::create_directories(tmp / "bin");
    write_file(tmp / "bin" / "bluetooth-sendto", "#!/bin/sh\necho \"send $*\" >> '" + calls.string() + "'\n");
    fs::permissions(tmp / "bin" / "bluetooth-sendto", fs::perms::owner_all);
    env.set("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
    c = std::make_shared<window::WindowContext>();
    c->root = ".";
    auto& view = testing::view_of(*c);
    view.on_set_flash = [this](const std::string& t, const std::string& col, double s) { flashes.emplace_back(t, col, s); };
    view.on_tick = [this](bool) { ++refreshes; };  // a refresh is one pass
    c->set_actions(std::make_unique<app::DesktopActions>(*c, UpdateSettings{}));
  }
  void TearDown() override {
    platform::set_bt_api_for_test(nullptr);
    if (!c) return;
    for (const std::string& w : {c->bt_wins.send, c->bt_wins.menu}) tk::destroy(w);
    tk::Tk::update();
  }

  static std::vector<std::string> children_named(const std::string& top, std::string_view prefix) {
    std::vector<std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& p) {
      for (const auto& ch : tk::to_strings(tk::eval({"winfo", "children", p}))) {
        if (ch.substr(ch.rfind('.') + 1).rfind(prefix, 0) == 0) out.push_back(ch);
        walk(ch);
      }
    };
    walk(top);
    return out;
  }
  std::string stat_text() { return tk::cget(children_named(c->bt_wins.send, "stat").front(), "text"); }
  bool wait_for(const std::function<bool()>& cond, double secs = 8) {
    for (double t = 0; t < secs; t += 0.05) {
      tk::Tk::pump(0.05);
      if (cond()) return true;
    }
    return false;
  }
  void shot(const std::string& w, const std::string& name) {
    tk::Tk::pump(0.2);
    EXPECT_TRUE(testing::screenshot_png(tk::user32_parent(w), testing::artifacts_dir() / name));
  }
};

TEST_F(BluetoothWindows, SendDialogListsKnownDevicesThenTheSearchAndAClickStartsTheWizard) {
  bt_click(app::bluetooth_parts(*c), "send");
  EXPECT_EQ(refreshes, 1);
  ASSERT_FALSE(c->bt_wins.send.empty());
  const std::string dlg = c->bt_wins.send;
  // The interim list: the paired phone, while the inquiry still runs.
  ASSERT_TRUE(wait_for([&] { return children_named(dlg, "dev").size() == 1; }));
  EXPECT_NE(stat_text().find("已找到 1 台已配对/见过的设备"), std::string::npos) << stat_text();
  shot(dlg, "bluetooth_send_interim.png");
  // A second opening raises the same dialog.
  open_bt_send(app::bluetooth_parts(*c));
  EXPECT_EQ(c->bt_wins.send, dlg);
  // The final list: connected first, then paired, then the unnamed one nearby.
  ASSERT_TRUE(wait_for([&] { return children_named(dlg, "dev").size() == 3; }));
  EXPECT_EQ(stat_text(), "找到 3 台设备（1 台已连接）。点某台可直接打开发送向导。");
  EXPECT_EQ(tk::cget(children_named(dlg, "stat").front(), "fg"), std::string(tk::OK));
  std::vector<std::string> names, chips;
  for (const auto& l : children_named(dlg, "name")) names.push_back(tk::cget(l, "text"));
  for (const auto& l : children_named(dlg, "chip")) chips.push_back(tk::cget(l, "text"));
  EXPECT_EQ(names, (std::vector<std::string>{"Buds 100%", "Pixel 8", "（未命名设备）"}));
  EXPECT_EQ(chips, (std::vector<std::string>{"已连接", "已配对", "附近"}));
  shot(dlg, "bluetooth_send_final.png");

  // A click on the connected device's chip starts the sender once and names the device as is.
  tk::call({"event", "generate", children_named(dlg, "chip").front(), "<Button-1>"});
  tk::Tk::update();
  ASSERT_FALSE(flashes.empty());
  EXPECT_EQ(std::get<0>(flashes.back()), "在蓝牙向导里选「Buds 100%」这台设备");
  EXPECT_EQ(std::get<2>(flashes.back()), 5.0);
  ASSERT_TRUE(wait_for([&] { return fs::exists(calls); }, 3));
  EXPECT_EQ(read_file(calls), "send \n");
  // Escape closes it; the slot is free again.
  tk::call({"focus", "-force", dlg});
  tk::Tk::update();
  tk::call({"event", "generate", dlg, "<Escape>"});
  tk::Tk::update();
  EXPECT_TRUE(c->bt_wins.send.empty());
  EXPECT_FALSE(tk::exists(dlg));
}

// The list is sized from the rows as drawn (about 53 px with this system's fonts, not the 40 px
// guessed before a row exists): four devices show whole without a scrollbar; from the sixth the
// list shows five rows and scrolls.
TEST_F(BluetoothWindows, TheListShowsUpToFiveRowsWholeAndScrollsBeyond) {
  for (auto [more, scrolls] : std::vector<std::pair<int, bool>>{{1, false}, {3, true}}) {
    nearby = more;
    open_bt_send(app::bluetooth_parts(*c));
    const std::string dlg = c->bt_wins.send;
    const std::size_t n = 3 + static_cast<std::size_t>(more);
    ASSERT_TRUE(wait_for([&] { return children_named(dlg, "dev").size() == n; })) << n;
    tk::Tk::pump(0.3);
    const auto rows = children_named(dlg, "dev");
    const std::string cv = children_named(dlg, "cv").front(), sb = children_named(dlg, "sb").front();
    const long long top = tk::winfo_int("rooty", cv), bottom = top + tk::winfo_int("height", cv);
    const std::size_t whole = std::min<std::size_t>(n, 5);
    for (std::size_t i = 0; i < whole; ++i)
      EXPECT_LE(tk::winfo_int("rooty", rows[i]) + tk::winfo_int("height", rows[i]), bottom) << "row " << i << " of " << n;
    EXPECT_EQ(tk::winfo_int("ismapped", sb) != 0, scrolls) << n;
    if (scrolls) {
      EXPECT_GT(tk::winfo_int("rooty", rows[5]), bottom - tk::px(10)) << "a sixth row in view";
    }
    shot(dlg, "bluetooth_send_" + std::to_string(n) + "_devices.png");
    tk::destroy(dlg);
    tk::Tk::update();
  }
}

TEST_F(BluetoothWindows, NoAdapterSaysSoAndStopsPolling) {
  radio = false;
  open_bt_send(app::bluetooth_parts(*c));
  const std::string dlg = c->bt_wins.send;
  ASSERT_TRUE(wait_for([&] { return stat_text() == "这台电脑没有可用的蓝牙适配器（或蓝牙已关闭）"; }));
  EXPECT_EQ(tk::cget(children_named(dlg, "stat").front(), "fg"), std::string(tk::WARN));
  EXPECT_EQ(children_named(dlg, "note").size(), 1u);
}

TEST_F(BluetoothWindows, ChooserIsOneWindowAndReceiveWithoutAWizardSaysWhy) {
  c->actions().bt_menu();
  const std::string w = c->bt_wins.menu;
  ASSERT_TRUE(tk::exists(w));
  c->actions().bt_menu();
  EXPECT_EQ(c->bt_wins.menu, w);
  tk::Tk::update();
  shot(w, "bluetooth_chooser.png");
  // "接收": no receiver installed here.
  for (const auto& b : children_named(w, ""))
    if (tk::try_call({b, "cget", "-text"}) && tk::cget(b, "text") == "接收") tk::call({b, "invoke"});
  EXPECT_FALSE(tk::exists(w));
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(std::get<0>(flashes[0]), "未找到 Windows 蓝牙文件传输组件 fsquirt.exe");
  EXPECT_EQ(std::get<1>(flashes[0]), std::string(tk::WARN));
  EXPECT_EQ(std::get<2>(flashes[0]), 4.5);
  EXPECT_EQ(refreshes, 1);
  // The send wizard without a device name: the general hint.
  bt_hand_off(app::bluetooth_parts(*c), "send", "");
  EXPECT_EQ(std::get<0>(flashes.back()), "蓝牙发送向导已打开：选文件 → 选手机的蓝牙名称");
  EXPECT_TRUE(wait_for([&] { return fs::exists(calls); }, 3));
}

}  // namespace
}  // namespace meridoka::dialogs
