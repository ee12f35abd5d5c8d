// The real program in each of its nine languages, its main window 470 pixels wide, with seven
// files in the send list (so the list scrolls and its hint line shows) and the history of sent
// files switched on (so the send header carries all four buttons): no label, button or check
// button of the main window, the About and settings windows, the history window, the question
// before clearing the list and a file's preview is shown narrower than it asks to be. The hint
// line wraps inside the drop area, the header's buttons keep their width while the count gives
// way, and the QR card's Bluetooth button ends inside the card. Screenshots:
// artifacts/texts_<lang>*.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"
#include "tests/support/window_program.h"
#include "tests/window/program_probe.h"

namespace meridoka::testing {
namespace {

const std::vector<std::string> kMainWindow = {"--onlyvisible", "--classname", "^meridoka$"};

// Every mapped label, button and check button under the window that is shown narrower than it
// asks (the toolkit's requested width against its shown width), as "path asked shown" lines.
// The send header's count is left out: it is the one that gives way on a full row.
const char* kClipped =
    "proc clipped {p} {set out {}; foreach k [winfo children $p] {"
    "if {[winfo ismapped $k] && [winfo class $k] in {Label Button Checkbutton Radiobutton} && "
    "[winfo width $k] < [winfo reqwidth $k] && ![string match *.outhead*.cnt* $k]} {lappend out \"$k [winfo reqwidth $k] [winfo width $k]\"}; "
    "lappend out {*}[clipped $k]}; return $out}; ";

// The header's buttons from left to right ("已传送", "清空", ...), as $b.
const std::string kHeaderButtons =
    "set b {}; proc hf {p} {foreach k [winfo children $p] {if {[string match *.outhead* $k]} "
    "{return $k}; set r [hf $k]; if {$r ne {}} {return $r}}; return {}}; set h [hf .]; "
    "foreach k [winfo children $h] {if {[winfo class $k] eq {Button} && [winfo ismapped $k]} "
    "{lappend b [list [winfo rootx $k] $k]}}; set b [lmap e [lsort -integer -index 0 $b] {lindex $e 1}]; ";

// The program's shown windows other than the main window and the tray icon, by path.
const std::string kDialogs =
    "set ds {}; foreach t [wm stackorder .] {if {$t ne {.} && ![wm overrideredirect $t] && "
    "![string match *tray* $t]} {lappend ds $t}}; ";

// Which dialogs are open.
std::string open_dialogs() { return tk_send(kDialogs + "set ds"); }
// Closes them, as their Close buttons would.
void close_dialogs() {
  tk_send(kDialogs + "foreach t $ds {destroy $t}");
  ::usleep(300000);
}

std::string clipped_in(const std::string& top) { return tk_send(std::string(kClipped) + "join [clipped " + top + "] \\n"); }

TEST(ProgramTexts, NoLabelIsCutOffInAnyLanguage) {
  DesktopBed bed;
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  for (const char* lang : {"zh", "zh-TW", "en", "ko", "ja", "es", "fr", "de", "ru"}) {
    SCOPED_TRACE(lang);
    TempDir home;
    write_file(home.path() / "data" / "lang.json", std::string(R"({"lang": ")") + lang + R"(", "src": "user"})");
    write_file(home.path() / "data" / "prefs.json",
               R"({"record_sent": true, "record_recv": true, "mod_send": true, "mod_recv": true, "mod_text": true})");
    Json files = Json::array();
    for (int i = 1; i <= 7; ++i) {
      std::filesystem::path src = home.path() / ("report-" + std::to_string(i) + ".pdf");
      write_file(src, "pdf bytes");
      files.push_back(pc_file_item("f" + std::to_string(i), src.filename().string(), 9, src));
    }
    ASSERT_TRUE(write_state(home.path(), files));
    MeridokaProcess prog(window_options(home.path(), {{"TALVERNIX_OPEN", "about"}}));
    ASSERT_TRUE(prog.running()) << prog.output();
    unsigned long win = wait_window(kMainWindow, 15);
    ASSERT_NE(win, 0u) << prog.app_log();
    ASSERT_NE(wait_window({"--onlyvisible", "--classname", "^about[0-9]*$"}, 10), 0u) << prog.app_log();
    ::usleep(1000000);
    auto g = geometry(win);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)[2], 470);
    screenshot_root(std::string("texts_") + lang + ".png");

    // The hint line is there (the list scrolls) and lies inside the drop area.
    auto hint = tk_send("proc find {p} {foreach k [winfo children $p] {if {[string match *.sub* $k] && "
                        "[winfo class $k] eq {Label}} {return $k}; set r [find $k]; if {$r ne {}} {return $r}}; "
                        "return {}}; set s [find .]; set d [winfo parent [winfo parent $s]]; "
                        "list [winfo ismapped $s] [expr {[winfo rootx $s] + [winfo width $s]}] "
                        "[expr {[winfo rootx $d] + [winfo width $d]}] [winfo height $s] [winfo reqheight $s]");
    int mapped = 0, hint_right = 0, drop_right = 0, hint_h = 0, hint_req_h = 0;
    ASSERT_EQ(std::sscanf(hint.c_str(), "%d %d %d %d %d", &mapped, &hint_right, &drop_right, &hint_h, &hint_req_h), 5)
        << hint;
    EXPECT_EQ(mapped, 1) << "seven files: the hint line shows";
    EXPECT_LE(hint_right, drop_right) << hint;
    EXPECT_GE(hint_h, hint_req_h) << hint;

    EXPECT_EQ(clipped_in("."), "") << "main window and About";
    // The QR card's Bluetooth button (drawn on a canvas) ends inside the card.
    auto pill = tk_send("proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
                        "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; set row [wf . *.qrrow*]; "
                        "set b [lindex [winfo children [wf $row *.bt*]] 0]; "
                        "list [expr {[winfo rootx $b] + [winfo width $b]}] [expr {[winfo rootx $row] + [winfo width $row]}] "
                        "[winfo ismapped $b]");
    int pill_right = 0, row_right = 0, pill_mapped = 0;
    ASSERT_EQ(std::sscanf(pill.c_str(), "%d %d %d", &pill_right, &row_right, &pill_mapped), 3) << pill;
    if (pill_mapped) {
      EXPECT_LE(pill_right, row_right) << pill;
    }
    close_dialogs();

    // Each dialog as a user opens it, then walked: settings (menu), the history of sent files
    // (the header's leftmost button), the question before clearing the list (the next button),
    // the preview of a listed file (a click on its name).
    ASSERT_NE(open_settings(win), 0u) << prog.app_log();
    ::usleep(500000);
    EXPECT_EQ(clipped_in("."), "") << "settings";
    close_dialogs();
    struct Opening {
      std::string what;
      std::string find;  // a script answering the widget to click
    } openings[] = {
        {"history", kHeaderButtons + "lindex $b 0"},
        {"clear question", kHeaderButtons + "lindex $b 1"},
        {"preview", "proc find {p} {foreach k [winfo children $p] {if {![catch {$k cget -text} t] && "
                    "[string match *report-1.pdf* $t] && [winfo ismapped $k]} {return $k}; set r [find $k]; "
                    "if {$r ne {}} {return $r}}; return {}}; find ."},
    };
    for (const auto& op : openings) {
      SCOPED_TRACE(op.what);
      auto at = tk_send("set k [eval {" + op.find + "}]; list [winfo rootx $k] [winfo rooty $k] [winfo width $k] "
                        "[winfo height $k]");
      int x = 0, y = 0, w = 0, h = 0;
      ASSERT_EQ(std::sscanf(at.c_str(), "%d %d %d %d", &x, &y, &w, &h), 4) << at;
      click_at(x + w / 2, y + h / 2);
      ::usleep(1200000);
      EXPECT_NE(open_dialogs(), "") << "a dialog opened";
      screenshot_root(std::string("texts_") + lang + "_" + op.what + ".png");
      EXPECT_EQ(clipped_in("."), "");
      close_dialogs();
    }
  }
}

}  // namespace
}  // namespace meridoka::testing
