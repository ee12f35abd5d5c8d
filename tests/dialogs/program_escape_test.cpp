// The real program on the window test bed: every dialog a user opens from the main window (About,
// settings, the history of sent files, the question before clearing the list, a file's preview,
// the Bluetooth window, the quit question, the phone picker) closes at Escape, pressed on the dialog as a user
// would. Screenshots: artifacts/escape_<dialog>.png, taken with the dialog open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/program_desktop.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/window/program_probe.h"

namespace meridoka::testing {
namespace {

// The program's shown windows other than the main window and the tray icon, by path.
const std::string kDialogs =
    "set ds {}; foreach t [wm stackorder .] {if {$t ne {.} && ![wm overrideredirect $t] && "
    "![string match *tray* $t]} {lappend ds $t}}; ";

// The header's buttons from left to right ("已传送", "清空", ...), as $b.
const std::string kHeaderButtons =
    "set b {}; proc hf {p} {foreach k [winfo children $p] {if {[string match *.outhead* $k]} "
    "{return $k}; set r [hf $k]; if {$r ne {}} {return $r}}; return {}}; set h [hf .]; "
    "foreach k [winfo children $h] {if {[winfo class $k] eq {Button} && [winfo ismapped $k]} "
    "{lappend b [list [winfo rootx $k] $k]}}; set b [lmap e [lsort -integer -index 0 $b] {lindex $e 1}]; ";

class ProgramEscape : public ProgramDesktop {
 protected:
  std::string dialogs() { return ask(kDialogs + "set ds"); }
  // Clicks the middle of the widget a script answers.
  bool click_found(const std::string& find) {
    auto at = ask("set k [eval {" + find + "}]; list [winfo rootx $k] [winfo rooty $k] [winfo width $k] "
                  "[winfo height $k]");
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(at.c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4) return false;
    click_at(x + w / 2, y + h / 2);
    return true;
  }
};

TEST_F(ProgramEscape, EscapeClosesEveryDialogTheUserCanOpen) {
  write_file(home.path() / "data" / "prefs.json",
             R"({"record_sent": true, "record_recv": true, "mod_send": true, "mod_recv": true, "mod_text": true})");
  Json files = Json::array();
  for (int i = 1; i <= 3; ++i) {
    std::filesystem::path src = home.path() / ("report-" + std::to_string(i) + ".pdf");
    write_file(src, "pdf bytes");
    files.push_back(pc_file_item("f" + std::to_string(i), src.filename().string(), 9, src));
  }
  ASSERT_TRUE(write_state(home.path(), files));
  ASSERT_NO_FATAL_FAILURE(start("en", {}, true, {{"TALVERNIX_OPEN", "about"}}));
  unsigned long win = wait_window({"--onlyvisible", "--classname", "^meridoka$"}, 15);
  ASSERT_NE(win, 0u) << prog->app_log();
  ASSERT_TRUE(wait_until([&] { return !dialogs().empty(); }, 10)) << "About opens at start";

  struct Opening {
    std::string what;
    std::function<bool()> open;  // empty for the one already open
  } openings[] = {
      {"about", {}},
      {"settings", [&] { return open_settings(win) != 0; }},
      {"history", [&] { return click_found(kHeaderButtons + "lindex $b 0"); }},
      {"clear_question", [&] { return click_found(kHeaderButtons + "lindex $b 1"); }},
      {"preview", [&] {
         return click_found("proc find {p} {foreach k [winfo children $p] {if {![catch {$k cget -text} t] && "
                            "[string match *report-1.pdf* $t] && [winfo ismapped $k]} {return $k}; set r [find $k]; "
                            "if {$r ne {}} {return $r}}; return {}}; find .");
       }},
      {"bluetooth", [&] {
         return click_found("proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
                            "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; "
                            "lindex [winfo children [wf [wf . *.qrrow*] *.bt*]] 0");
       }},
      {"quit_question", [&] { return run_tool({"wmctrl", "-i", "-c", std::to_string(win)}).status == 0; }},
  };
  for (const auto& op : openings) {
    SCOPED_TRACE(op.what);
    if (op.open) {
      ASSERT_EQ(dialogs(), "") << "none open before";
      ASSERT_TRUE(op.open());
      ASSERT_TRUE(wait_until([&] { return !dialogs().empty(); }, 8)) << prog->app_log();
    }
    std::string top = ask(kDialogs + "lindex $ds end");
    ASSERT_TRUE(wait_until([&] { return ask("winfo viewable " + top) == "1"; }, 5));
    ::usleep(300000);
    screenshot_root("escape_" + op.what + ".png");
    run_tool({"xdotool", "windowactivate", "--sync", std::to_string(client_of(top))});
    ::usleep(200000);
    key("Escape");
    EXPECT_TRUE(wait_until([&] { return dialogs().empty(); }, 4)) << "still open: " << dialogs();
    // One that stayed is closed for the next.
    ask(kDialogs + "foreach t $ds {destroy $t}");
  }
  EXPECT_TRUE(prog->running()) << "Escape on the quit question keeps the program";

  // The phone picker, once two phones are online (from 127.0.0.2 and 127.0.0.3).
  for (const auto& [ip, did] : {std::pair<std::string, std::string>{PHONE_IP, "a1a1a1a1a1a1"}, {"127.0.0.3", "b2b2b2b2b2b2"}}) {
    std::string cookie = pair_cookie(prog->port(), ip);
    ASSERT_FALSE(cookie.empty());
    auto r = http_once(prog->port(), "GET", "/api/list?d=" + did, {{"Cookie", cookie}}, {}, ip);
    ASSERT_TRUE(r && r->status == 200);
  }
  std::string picker;
  ASSERT_TRUE(wait_until([&] {
    if (!click("Switch device", ".", 2)) return false;
    picker = wait_toplevel(".picker", 3);
    return !picker.empty();
  }, 20)) << prog->app_log();
  ::usleep(300000);
  screenshot_root("escape_picker.png");
  run_tool({"xdotool", "windowactivate", "--sync", std::to_string(client_of(picker))});
  ::usleep(200000);
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return ask("winfo exists " + picker) == "0"; }, 4)) << "the picker stays open";
}

}  // namespace
}  // namespace meridoka::testing
