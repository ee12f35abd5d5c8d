// The real program's Bluetooth send dialog on the window test bed, its system bus a private one
// with a BlueZ stand-in (an adapter, no device nearby): opened as a user opens it (the QR card's
// Bluetooth button, then "send"), once the search has ended with its longest status text, every
// label and button of the dialog is shown at the width and the height it asks for, its buttons
// inside the window; the empty drop area's title behind it wraps inside the area. Screenshots:
// artifacts/bt_send_<lang>.png.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/program_desktop.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/window/program_probe.h"

namespace meridoka::testing {
namespace {

const std::string kFind =
    "proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k] && [winfo ismapped $k]} "
    "{return $k}; set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; ";

// Every mapped label and button under $top shown smaller than it asks, or ending below the
// window, as "path shown-w asked-w shown-h asked-h" lines.
const std::string kCut =
    "proc cut {p bottom} {set out {}; foreach k [winfo children $p] {if {[winfo ismapped $k] && "
    "[winfo class $k] in {Label Button Canvas} && ([winfo width $k] < [winfo reqwidth $k] || "
    "[winfo height $k] < [winfo reqheight $k] || [winfo rooty $k] + [winfo height $k] > $bottom)} "
    "{lappend out [list $k [winfo width $k] [winfo reqwidth $k] [winfo height $k] [winfo reqheight $k]]}; "
    "lappend out {*}[cut $k $bottom]}; return $out}; ";

class ProgramBtSend : public ProgramDesktop {
 protected:
  TempDir bus_dir;
  int bus_pid = -1, mock_pid = -1, mock_in = -1;
  std::string bus_address;

  // A private bus with the BlueZ stand-in of the platform tests on it; false when either is missing.
  bool start_bluez() {
    if (run_tool({"/usr/bin/python3", "-c", "import dbusmock"}).status != 0) return false;
    auto r = run_tool({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1", "--nopidfile"});
    std::istringstream lines(r.out);
    std::string pid;
    std::getline(lines, bus_address);
    std::getline(lines, pid);
    if (r.status != 0 || bus_address.empty()) return false;
    bus_pid = std::atoi(pid.c_str());
    const auto fifo = bus_dir.path() / "in";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    mock_in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // held open: the stand-in runs until it closes
    const auto out = bus_dir.path() / "mock.out";
    auto run = run_tool({"sh", "-c", "DBUS_SYSTEM_BUS_ADDRESS='" + bus_address + "' exec /usr/bin/python3 '" + std::string(MERIDOKA_SOURCE_DIR) +
                                         "/tests/platform/bluez_mock.py' '" + bus_address + "' adapter < '" +
                                         fifo.string() + "' > '" + out.string() + "' 2>&1 & echo $!"});
    mock_pid = std::atoi(run.out.c_str());
    return wait_until([&] { return std::filesystem::exists(out) && read_file(out).find("ready") != std::string::npos; }, 40);
  }
  void TearDown() override {
    ProgramDesktop::TearDown();
    if (mock_in >= 0) ::close(mock_in);
    if (mock_pid > 0) wait_until([&] { return ::kill(mock_pid, 0) != 0; }, 5);
    if (bus_pid > 0) ::kill(bus_pid, SIGTERM);
  }
  void TearDownProgram() {
    prog.reset();
    bed.reset();
  }
  std::vector<int> box(const std::string& find) {
    auto at = ask(kFind + "set k [" + find + "]; if {$k eq {}} {return {}}; "
                  "list [winfo rootx $k] [winfo rooty $k] [winfo width $k] [winfo height $k]");
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(at.c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4) return {};
    return {x, y, w, h};
  }
  bool click_box(const std::string& find) {
    std::vector<int> b;
    if (!wait_until([&] { return !(b = box(find)).empty(); }, 8)) return false;
    click_at(b[0] + b[2] / 2, b[1] + b[3] / 2);
    return true;
  }
};

TEST_F(ProgramBtSend, TheDialogTakesTheSizeOfItsLastStatusText) {
  ASSERT_TRUE(start_bluez()) << "no BlueZ stand-in (python3-dbusmock)";
  for (const char* lang : {"zh", "en", "ja", "ko", "fr", "es", "ru"}) {
    SCOPED_TRACE(lang);
    ASSERT_NO_FATAL_FAILURE(start(lang, {}, true, {{"DBUS_SYSTEM_BUS_ADDRESS", bus_address}}));
    ASSERT_NE(wait_window({"--onlyvisible", "--classname", "^meridoka$"}, 15), 0u) << prog->app_log();
    // The QR card's Bluetooth button, then the chooser's first button ("send").
    ASSERT_TRUE(click_box("lindex [winfo children [wf [wf . *.qrrow*] *.bt*]] 0"));
    ASSERT_FALSE(wait_toplevel(".btmenu").empty());
    ASSERT_TRUE(click_box("lindex [winfo children [wf . *.btmenu*.row*]] 0"));
    const std::string dlg = wait_toplevel(".btsend");
    ASSERT_FALSE(dlg.empty()) << prog->app_log();
    // The search has ended once "search again" takes clicks again.
    ASSERT_TRUE(wait_until([&] {
      return ask("proc bs {p} {foreach k [winfo children $p] {if {[winfo class $k] eq {Button} && "
                 "[string match *.head* $k]} {return [$k cget -state]}; set r [bs $k]; if {$r ne {}} {return $r}}; "
                 "return {}}; bs " + dlg) == "normal";
    }, 30));
    ::usleep(500000);
    screenshot_root(std::string("bt_send_") + lang + ".png");
    const std::string bottom = ask("expr {[winfo rooty " + dlg + "] + [winfo height " + dlg + "]}");
    EXPECT_EQ(ask(kCut + "join [cut " + dlg + " " + bottom + "] \\n"), "") << ask("wm geometry " + dlg);
    // Behind it the empty drop area's title wraps inside the area, as its hint does.
    auto title = ask(kFind + "set t [wf . *.drop*.title*]; set d [wf . *.drop*]; list [winfo width $t] "
                     "[winfo reqwidth $t] [winfo height $t] [winfo reqheight $t] "
                     "[expr {[winfo rootx $t] + [winfo width $t]}] [expr {[winfo rootx $d] + [winfo width $d]}]");
    int tw = 0, trw = 0, th = 0, trh = 0, t_right = 0, d_right = 0;
    ASSERT_EQ(std::sscanf(title.c_str(), "%d %d %d %d %d %d", &tw, &trw, &th, &trh, &t_right, &d_right), 6) << title;
    EXPECT_GE(tw, trw) << title;
    EXPECT_GE(th, trh) << title;
    EXPECT_LE(t_right, d_right) << title;
    TearDownProgram();
  }
}

}  // namespace
}  // namespace meridoka::testing
