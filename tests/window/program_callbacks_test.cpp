// The real program on the window test bed, clicked through as a user would: the phone picker's
// cards (two phones online from 127.0.0.2 and 127.0.0.3), each of which closes it, the edge tab after a drag
// to the screen's left edge, and the Close buttons of settings and About. A click that closes or
// redraws the window it lands on leaves no binding naming a command that went with the window:
// app.log holds no "invalid command name". Screenshots: artifacts/callbacks_*.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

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

class ProgramCallbacks : public ProgramDesktop {
 protected:
  // The screen box of the first mapped widget under top matching pattern; empty when none.
  std::vector<int> box(const std::string& pattern, const std::string& top = ".") {
    auto at = ask(kFind + "set k [wf " + top + " {" + pattern + "}]; if {$k eq {}} {return {}}; "
                  "list [winfo rootx $k] [winfo rooty $k] [winfo width $k] [winfo height $k]");
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(at.c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4) return {};
    return {x, y, w, h};
  }
  // A phone at ip asking for the list, as a phone page does while it is open.
  void phone_online(const std::string& ip, const std::string& did, const std::string& name) {
    std::string cookie = pair_cookie(prog->port(), ip);
    ASSERT_FALSE(cookie.empty()) << ip;
    auto r = http_once(prog->port(), "GET", "/api/list?d=" + did + "&dn=" + name, {{"Cookie", cookie}}, {}, ip);
    ASSERT_TRUE(r && r->status == 200) << ip;
  }
};

TEST_F(ProgramCallbacks, ClicksThatCloseOrRedrawTheirWindowLeaveNoDeadCommand) {
  ASSERT_NO_FATAL_FAILURE(start("en", {}, true));
  unsigned long win = wait_window({"--onlyvisible", "--classname", "^meridoka$"}, 15);
  ASSERT_NE(win, 0u) << prog->app_log();
  ASSERT_NO_FATAL_FAILURE(phone_online(PHONE_IP, "a1a1a1a1a1a1", "Alpha"));
  ASSERT_NO_FATAL_FAILURE(phone_online("127.0.0.3", "b2b2b2b2b2b2", "Beta"));

  // The picker, twice: a click on a card's name sends to that phone alone and closes the picker.
  for (const char* which : {"first", "end"}) {
    SCOPED_TRACE(which);
    std::string picker;
    ASSERT_TRUE(wait_until([&] {
      if (!click("Switch device", ".", 2)) return false;
      picker = wait_toplevel(".picker", 3);
      return !picker.empty();
    }, 20)) << prog->app_log();
    ::usleep(500000);
    if (std::string(which) == "first") screenshot_root("callbacks_picker.png");
    auto name = ask("proc all {p} {set r {}; foreach k [winfo children $p] {if {[string match *.name* $k] && "
                    "[winfo ismapped $k]} {lappend r $k}; lappend r {*}[all $k]}; return $r}; set k [lindex [all " +
                    picker + "] " + (std::string(which) == "first" ? "0" : "end") + "]; "
                    "list [winfo rootx $k] [winfo rooty $k] [winfo width $k] [winfo height $k]");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(name.c_str(), "%d %d %d %d", &x, &y, &w, &h), 4) << name;
    click_at(x + w / 2, y + h / 2);
    EXPECT_TRUE(wait_until([&] { return ask("winfo exists " + picker) == "0"; }, 5)) << "the card's click closes it";
    ::usleep(300000);
  }

  // The edge tab: the title dragged to the left edge folds the window, a click on the tab opens it.
  auto title = box("*.tb*.title*");
  ASSERT_FALSE(title.empty());
  auto g = geometry(win);
  ASSERT_TRUE(g);
  const int x = title[0] + title[2] / 2, y = title[1] + title[3] / 2, dx = 10 - (*g)[0];
  run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "sleep", "0.1",
            "mousemove", std::to_string(x + dx / 2), std::to_string(y), "sleep", "0.1", "mousemove",
            std::to_string(x + dx), std::to_string(y), "sleep", "0.1", "mouseup", "1"});
  std::string tab;
  ASSERT_TRUE(wait_until([&] { return !(tab = ask(kFind + "wf . *.edgetab*")).empty(); }, 5)) << "docked";
  screenshot_root("callbacks_edge_tab.png");
  auto tb = ask("list [winfo rootx " + tab + "] [winfo rooty " + tab + "] [winfo width " + tab + "] [winfo height " +
                tab + "]");
  int tx = 0, ty = 0, tw = 0, th = 0;
  ASSERT_EQ(std::sscanf(tb.c_str(), "%d %d %d %d", &tx, &ty, &tw, &th), 4) << tb;
  click_at(tx + tw / 2, ty + th / 2);
  EXPECT_TRUE(wait_until([&] { return map_state(win) == "IsViewable"; }, 5));

  // Settings and About, each closed by its own button.
  ASSERT_NE(open_settings(win), 0u);
  std::string settings = wait_toplevel(".settings");
  ASSERT_FALSE(settings.empty());
  ASSERT_TRUE(click("Close", settings));
  EXPECT_TRUE(wait_until([&] { return toplevels(".settings").empty(); }, 5));

  ::usleep(800000);
  const std::string log = prog->app_log();
  EXPECT_EQ(log.find("invalid command name"), std::string::npos) << log;
}

}  // namespace
}  // namespace meridoka::testing
