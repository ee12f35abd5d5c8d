// The Bluetooth search over a fake binding (one record per address, names, kinds, order and
// the texts of each outcome), the same over BlueZ on a private bus, and the wizard hand-off.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/bluetooth.h"
#include "platform/services/bluetooth_search.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class FakeApi : public BluetoothApi {
 public:
  bool radio = true;
  // What a search without inquiry and one with inquiry return.
  std::vector<BluetoothRawDevice> quick, full;
  // Points at a variable of the test, which must outlive the searches; null records nothing.
  int* mult_seen = nullptr;
  bool find_first_radio() override { return radio; }
  std::vector<BluetoothRawDevice> devices(bool inquiry, int mult) override {
    if (mult_seen) *mult_seen = mult;
    return inquiry ? full : quick;
  }
};

BluetoothRawDevice dev(std::uint64_t addr, const std::string& name, std::uint32_t cls = 0, bool conn = false,
                       bool paired = false) {
  BluetoothRawDevice d;
  d.address = addr;
  d.name = name;
  d.cls = cls;
  d.connected = conn;
  d.authenticated = paired;
  return d;
}

TEST(BluetoothSearch, OneRecordPerAddressInTheOrderOfConnectedPairedAndTheRest) {
  FakeApi api;
  // The major class sits from bit 8 upwards, so 2 << 8 is a phone, 4 << 8 audio and 1 << 8 a
  // computer; 12 and 31 come out as the fallback kind. If the second report for AA were merged in,
  // zeta would move up among the connected ones.
  api.full = {
      dev(0x0011223344AA, "  zeta  ", 2 << 8),
      dev(0x0011223344BB, "Beta", 4 << 8, false, true),
      dev(0x0011223344AA, "second report", 0, true, true),  // same address: the first wins
      dev(0x0011223344CC, "alpha", 31 << 8),
      dev(0x0011223344DD, "   ", 12 << 8, true),
      dev(0x0011223344EE, std::string("bad\xff", 4), 1 << 8, false, true),
  };
  auto res = bluetooth_search_with(&api, true, 4);
  ASSERT_TRUE(res.ok);
  EXPECT_TRUE(res.adapter);
  EXPECT_EQ(res.error, "");
  std::vector<std::string> names, kinds;
  for (const auto& d : res.devices) {
    names.push_back(d.name);
    kinds.push_back(d.kind);
  }
  // The connected device leads, with a placeholder for its blank name. The paired ones follow,
  // sorted without regard to case, since by bytes "Beta" would precede "bad"; the byte 0xff has
  // become U+FFFD. Then come the rest by name.
  EXPECT_EQ(names, (std::vector<std::string>{"（未命名设备）", "bad\uFFFD", "Beta", "alpha", "zeta"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"其它", "电脑", "耳机/音箱", "其它", "手机"}));
  EXPECT_TRUE(res.devices[0].connected);
  EXPECT_TRUE(res.devices[2].paired);
  EXPECT_EQ(res.devices[4].addr, "AA:44:33:22:11:00");
}

TEST(BluetoothSearch, OutcomesAndTheirTexts) {
  EXPECT_EQ(bluetooth_search_with(nullptr, true, 4).error, "这台电脑没有蓝牙组件");
  FakeApi off;
  off.radio = false;
  auto r = bluetooth_search_with(&off, false, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.adapter);
  EXPECT_EQ(r.error, "这台电脑没有可用的蓝牙适配器（或蓝牙已关闭）");
  FakeApi empty;
  // Finding nothing without an inquiry is normal and gives no text; after an inquiry the search is
  // still ok but carries a hint for the user.
  EXPECT_EQ(bluetooth_search_with(&empty, false, 4).error, "");
  auto full = bluetooth_search_with(&empty, true, 4);
  EXPECT_TRUE(full.ok);
  EXPECT_EQ(full.error, "没搜到设备：确认手机蓝牙已打开、并在「可被发现」状态（有的手机只在设置页停留几分钟）");
}

TEST(BluetoothSearch, MultiplierIsClampedAndAddressesReadLeastSignificantFirst) {
  FakeApi api;
  int seen = 0;
  api.mult_seen = &seen;
  // The multiplier is held to 1 through 8: 0 and -3 rise to 1, 9 and 100 fall to 8.
  for (auto [given, want] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {4, 4}, {9, 8}, {100, 8}}) {
    (void)bluetooth_search_with(&api, true, given);
    EXPECT_EQ(seen, want) << given;
  }
  EXPECT_EQ(bt_address_text(0x001122334455ULL), "55:44:33:22:11:00");
  // Class 9 still has a name of its own, while 10 takes the fallback.
  EXPECT_EQ(bt_major_kind(9), "医疗");
  EXPECT_EQ(bt_major_kind(10), "其它");
}

// A private bus with the BlueZ stand-in of one scenario.
class BluezBus {
 public:
  // A constructor cannot return a failure, so an early return leaves ready_ false and the tests
  // assert ready() before going on.
  explicit BluezBus(const std::string& scenario) {
    // With --fork the call returns once the bus is up. Address and pid both go to standard output,
    // one per line; the pid is needed because the forked daemon is not our child.
    auto r = run_tool({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1", "--nopidfile"});
    auto nl = r.out.find('\n');
    if (r.status != 0 || nl == std::string::npos) return;
    address_ = r.out.substr(0, nl);
    daemon_pid_ = std::atoi(r.out.substr(nl + 1).c_str());
    // Sends the code under test to the private bus instead of the machine's own system bus.
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_);
    if (scenario.empty()) {
      ready_ = true;  // a bus without BlueZ
      return;
    }
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Runs after the two dup2 actions. The child must not keep in[1], the write end of its own
    // input, or it would not see the end of that input when the parent closes its copy.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    const std::string script = std::string(MERIDOKA_SOURCE_DIR) + "/tests/platform/bluez_mock.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, address_, scenario};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&mock_pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) mock_pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    mock_in_ = in[1];
    std::string got;
    char buf[64];
    ssize_t n;
    while (got.find("ready\n") == std::string::npos) {
      n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, n);
    }
    ::close(out[0]);
    ready_ = got.find("ready") != std::string::npos;
  }
  ~BluezBus() {
    if (mock_in_ >= 0) ::close(mock_in_);
    if (mock_pid_ > 0) {
      int st;
      ::waitpid(mock_pid_, &st, 0);
    }
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
  }
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  ScopedEnv env_;
  std::string address_;
  int daemon_pid_ = -1;
  pid_t mock_pid_ = -1;
  int mock_in_ = -1;
  bool ready_ = false;
};

// The stand-in answers slowly on a loaded machine: wait until the bus tells what the scene says.
bool settles(bool adapter_expected) {
  // Tries 100 times at 100 ms, so gives up after about ten seconds.
  for (int i = 0; i < 100; ++i) {
    if (bluetooth_available() == adapter_expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool have_mock() { return fs::exists("/usr/bin/python3") && run_tool({"/usr/bin/python3", "-c", "import dbusmock"}).status == 0; }

TEST(BluetoothBluez, AdapterWithAPairedPhoneAndADeviceFoundByInquiry) {
  if (!have_mock()) GTEST_SKIP() << "python3-dbusmock is not installed";
  BluezBus bus("devices");
  ASSERT_TRUE(bus.ready());
  EXPECT_TRUE(settles(true));
  auto quick = bluetooth_search(false, 1);
  ASSERT_TRUE(quick.ok) << quick.error;
  // The speaker is not paired, so it appears only in the search with inquiry below.
  ASSERT_EQ(quick.devices.size(), 1u);
  EXPECT_EQ(quick.devices[0].name, "Pixel 8");
  EXPECT_TRUE(quick.devices[0].paired);
  EXPECT_EQ(quick.devices[0].kind, "手机");
  EXPECT_EQ(quick.devices[0].addr, "55:44:33:22:11:00");
  auto full = bluetooth_search(true, 1);
  ASSERT_TRUE(full.ok);
  ASSERT_EQ(full.devices.size(), 2u);
  EXPECT_EQ(full.devices[0].name, "Pixel 8");  // paired before the unknown one
  EXPECT_EQ(full.devices[1].name, "Nearby Speaker");
  EXPECT_FALSE(full.devices[1].paired);
}

// Each case of a system without a usable adapter, with the text the user reads: no stack at all
// (no bus to reach, or a bus without BlueZ) against a stack whose adapter is missing or off.
TEST(BluetoothBluez, EachCaseWithoutAnAdapterHasItsOwnText) {
  if (!have_mock()) GTEST_SKIP() << "python3-dbusmock is not installed";
  const std::string no_stack = "这台电脑没有蓝牙组件";
  const std::string no_adapter = "这台电脑没有可用的蓝牙适配器（或蓝牙已关闭）";
  {
    SCOPED_TRACE("an unreachable bus");
    ScopedEnv env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto r = bluetooth_search(true, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.adapter);
    EXPECT_EQ(r.error, no_stack);
    EXPECT_FALSE(bluetooth_available());
  }
  struct Case {
    const char* what;
    const char* scenario;  // of the BlueZ stand-in; "" for none on the bus
    // Refers to the two strings above, which outlive the table.
    const std::string& text;
  } cases[] = {
      {"a bus without BlueZ", "", no_stack},
      {"BlueZ without an adapter", "none", no_adapter},
      {"an adapter switched off", "off", no_adapter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh bus for each case; it is torn down at the end of the round, before the next one
    // starts.
    BluezBus bus(c.scenario);
    ASSERT_TRUE(bus.ready());
    auto r = bluetooth_search(true, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.adapter);
    EXPECT_EQ(r.error, c.text);
    EXPECT_FALSE(bluetooth_available());
  }
  {
    SCOPED_TRACE("an adapter and no device");
    BluezBus bus("adapter");
    ASSERT_TRUE(bus.ready());
    // A search made before the adapter shows up would look like a missing adapter, so wait for it
    // first.
    ASSERT_TRUE(settles(true));
    auto quick = bluetooth_search(false, 1);
    EXPECT_TRUE(quick.ok);
    EXPECT_TRUE(quick.devices.empty());
    EXPECT_EQ(quick.error, "");
  }
}

// A wizard stand-in that records its arguments and stays up until told to end.
class WizardStub {
 public:
  explicit WizardStub(const char* name) {
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    log_ = tmp_ / "calls.log";
    gate_ = tmp_ / "gate";
    const fs::path prog = bin_ / name;
    // Writes one line per call and then polls for the gate file every 50 ms, which keeps the
    // wizard running for as long as the test wants.
    write_file(prog, "#!/bin/sh\necho \"$0 $*\" >> '" + log_.string() + "'\nwhile [ ! -e '" + gate_.string() +
                         "' ]; do sleep 0.05; done\n");
    fs::permissions(prog, fs::perms::owner_all);
    // The stub's folder stands first, ahead of an installed wizard; the system folders stay
    // because the script needs sleep.
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
  }
  // The body runs before the members are destroyed, so the gate is created while the folder still
  // exists and no script is left looping.
  ~WizardStub() { release(); }
  void release() {
    write_file(gate_, "");
    // Gives the script several polls to see the gate and end. The gate stays, so a wizard started
    // later logs its call and ends at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  [[nodiscard]] std::string calls() const { return fs::exists(log_) ? read_file(log_) : ""; }
  [[nodiscard]] long count() const {
    const std::string c = calls();
    return static_cast<long>(std::count(c.begin(), c.end(), '\n'));
  }
  // Waits up to about five seconds and returns quietly if the calls do not come; the caller's
  // check of count() then fails.
  void wait_for_calls(long n) const {
    for (int i = 0; i < 100; ++i) {
      if (count() >= n) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  TempDir tmp_;
  ScopedEnv env_;
  fs::path bin_, log_, gate_;
};

TEST(BluetoothWizard, OneWizardOfAKindAtATimeAndAgainOnceItEnded) {
  WizardStub stub("bluetooth-sendto");
  EXPECT_EQ(bluetooth_open("send"), "");
  stub.wait_for_calls(1);
  EXPECT_EQ(bluetooth_open("send"), "");  // still running: nothing new comes up
  // A second wizard would need a moment to log its call, so an immediate count could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(stub.count(), 1);
  stub.release();
  EXPECT_EQ(bluetooth_open("send"), "");  // the first one ended: a new one starts
  stub.wait_for_calls(2);
  EXPECT_EQ(stub.count(), 2);
  // Receiving looks for another program; none here.
  EXPECT_EQ(bluetooth_open("receive"), "未找到 Windows 蓝牙文件传输组件 fsquirt.exe");
  // The kind is matched with its case: "Send" does not reach the sending wizard although the stub
  // is on the PATH.
  EXPECT_EQ(bluetooth_open("Send"), "未找到 Windows 蓝牙文件传输组件 fsquirt.exe");
}

TEST(BluetoothWizard, NoWizardInstalled) {
  TempDir tmp;
  ScopedEnv env;
  // An empty folder as the whole PATH hides a wizard installed on the machine.
  env.set("PATH", tmp.path().string());
  EXPECT_EQ(bluetooth_open("send"), "未找到 Windows 蓝牙文件传输组件 fsquirt.exe");
}

}  // namespace
}  // namespace meridoka::platform
