// The real program in each of its nine languages, its main window 470 pixels wide, with seven
// files in the send list (so the list scrolls and its hint line shows) and the history of sent
// files switched on (so the send header carries all four buttons): no label, button or check
// button of the main window, the About and settings windows, the history window, the question
// before clearing the list and a file's preview is shown narrower than it asks to be. The hint
// line wraps inside the drop area, the header's buttons keep their width while the count gives
// way, and the QR card's Bluetooth button ends inside the card. The drop area's title never
// parts a number from its unit, and outside Chinese and Japanese the quote marks are as narrow as
// straight ones. Screenshots: artifacts/texts_<lang>*.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/stub_server.h"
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

// Every mapped label and button under top whose curly quotes or apostrophes („ “ ” ‚ ‘ ’) are drawn
// wider than straight ones (more than 2 pixels each in its own font), as "path extra marks"
// lines: a font whose marks are full-width opens a gap beside the quoted word.
std::string wide_marks_in(const std::string& top) {
  return tk_send(
      "proc marks {p} {set out {}; foreach k [winfo children $p] {"
      "if {[winfo ismapped $k] && [winfo class $k] in {Label Button Checkbutton Radiobutton} && "
      "![catch {$k cget -text} t] && [set n [regexp -all {[\\u201E\\u201C\\u201D\\u201A\\u2018\\u2019]} $t]] > 0} {"
      "set a [string map [list \"\\u201E\" {\"} \"\\u201C\" {\"} \"\\u201D\" {\"} \"\\u201A\" ' \"\\u2018\" ' "
      "\"\\u2019\" '] $t]; set f [$k cget -font]; set d [expr {[font measure $f $t] - [font measure $f $a]}]; "
      "if {$d > 2 * $n} {lappend out [list $k $d $n]}}; lappend out {*}[marks $k]}; return $out}; "
      "join [marks " + top + "] \\n");
}

// Where the label (path pattern) would part a number from what follows it ("2.0" | "MB", "42" |
// "個"), at any wrap length from 30 pixels to its full width: its text laid out by the toolkit's
// own wrapping (a canvas text, which breaks lines as a label does) in its font, as
// "width:...text around the break..." items; "" when never.
std::string numbers_parted(const std::string& pattern) {
  return tk_send(
      "proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
      "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; set k [wf . {" + pattern + "}]; "
      "set t [$k cget -text]; set f [$k cget -font]; set c [canvas .wrapprobe]; set out {}; "
      "set ls [font metrics $f -linespace]; set full [font measure $f $t]; "
      "for {set w 30} {$w <= $full} {incr w} {set i [$c create text 0 0 -anchor nw -justify left -text $t "
      "-font $f -width $w]; set bot [lindex [$c bbox $i] 3]; "
      "for {set y [expr {$ls + $ls / 2}]} {$y < $bot} {incr y $ls} {set s [$c index $i @0,$y]; "
      "if {$s >= 2 && [string index $t [expr {$s - 1}]] eq { } && [string is digit [string index $t [expr {$s - 2}]]]} "
      "{lappend out \"$w:[string range $t [expr {$s - 5}] [expr {$s + 2}]]\"; break}}; $c delete $i}; "
      "destroy $c; join $out {, }");
}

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
    // The drop area's title wraps: never between a number and its unit or the word it counts.
    EXPECT_EQ(numbers_parted("*.drop*.inner*.title*"), "") << "drop title";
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
    screenshot_root(std::string("texts_") + lang + "_settings.png");
    EXPECT_EQ(clipped_in("."), "") << "settings";
    // Chinese and Japanese set their marks full-width; the other languages' marks are narrow.
    const std::string l = lang;
    if (l != "zh" && l != "zh-TW" && l != "ja") {
      EXPECT_EQ(wide_marks_in("."), "") << "settings";
    }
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


// Every mapped label, button and check button under top shown narrower or lower than it asks, as
// "path asked-w shown-w asked-h shown-h" lines (the send header's count left out, as above).
const char* kCut =
    "proc cutoff {p} {set out {}; foreach k [winfo children $p] {"
    "if {[winfo ismapped $k] && [winfo class $k] in {Label Button Checkbutton Radiobutton} && "
    "([winfo width $k] < [winfo reqwidth $k] || [winfo height $k] < [winfo reqheight $k]) && "
    "![string match *.outhead*.cnt* $k]} {lappend out [list $k [winfo reqwidth $k] [winfo width $k] "
    "[winfo reqheight $k] [winfo height $k]]}; lappend out {*}[cutoff $k]}; return $out}; ";

std::string cut_in(const std::string& top) { return tk_send(std::string(kCut) + "join [cutoff " + top + "] \\n"); }

// Every label text under top (one a line).
std::string texts_in(const std::string& top) {
  return tk_send("proc tx {p} {set out {}; foreach k [winfo children $p] {if {[winfo class $k] eq {Label}} "
                 "{lappend out [$k cget -text]}; lappend out {*}[tx $k]}; return $out}; join [tx " + top + "] \\n");
}

// The windows and states the walk above does not reach, in each language at 470 pixels: the main
// window with two phones online, the phone picker, the Bluetooth chooser, About (its punctuation
// the language's own) and the quit question; widths and heights both.
TEST(ProgramTexts, NoTextIsCutInTheOtherWindowsAndStates) {
  for (const char* lang : {"zh", "zh-TW", "en", "ko", "ja", "es", "fr", "de", "ru"}) {
    SCOPED_TRACE(lang);
    DesktopBed bed;
    if (!bed.ok()) GTEST_SKIP() << bed.why();
    TempDir home;
    write_file(home.path() / "data" / "lang.json", std::string(R"({"lang": ")") + lang + R"(", "src": "user"})");
    MeridokaProcess prog(window_options(home.path(), {{"TALVERNIX_OPEN", "about"}}));
    ASSERT_TRUE(prog.running()) << prog.output();
    unsigned long win = wait_window(kMainWindow, 15);
    ASSERT_NE(win, 0u) << prog.app_log();
    ASSERT_NE(wait_window({"--onlyvisible", "--classname", "^about[0-9]*$"}, 10), 0u) << prog.app_log();
    ::usleep(800000);
    const bool full_width = std::string(lang) == "zh" || std::string(lang) == "zh-TW" || std::string(lang) == "ja";
    const std::string about = tk_send(kDialogs + "lindex $ds end");
    const std::string about_texts = texts_in(about);
    if (!full_width) {
      for (const char* mark : {"：", "（", "）"})
        EXPECT_EQ(about_texts.find(mark), std::string::npos) << "full-width " << mark << " in About: " << about_texts;
    }
    // The backup code link is a word in the row's font while it is closed.
    EXPECT_EQ(tk_send("proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
                      "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; "
                      "font actual [[wf . *.stat*.code*] cget -font] -family"),
              tk_send("proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
                          "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; "
                          "font actual [[wf . *.stat*.statlbl*] cget -font] -family"));
    EXPECT_EQ(cut_in("."), "") << "main window at rest and About";
    close_dialogs();

    // The Bluetooth chooser, from the QR card's button (shown while no phone is connected).
    EXPECT_TRUE(click_widget("*.qrrow*.bt*.*"));
    ::usleep(1200000);
    screenshot_root(std::string("texts_") + lang + "_bluetooth.png");
    EXPECT_EQ(cut_in("."), "") << "bluetooth chooser";
    close_dialogs();

    // Two phones online: the header names them; the picker lists both.
    for (const auto& [ip, did] : {std::pair<std::string, std::string>{PHONE_IP, "a1a1a1a1a1a1"}, {"127.0.0.3", "b2b2b2b2b2b2"}}) {
      std::string cookie = pair_cookie(prog.port(), ip);
      ASSERT_FALSE(cookie.empty());
      auto r = http_once(prog.port(), "GET", "/api/list?d=" + did + "&dn=Pixel%208%20Pro%20" + did.substr(0, 2),
                         {{"Cookie", cookie}}, {}, ip);
      ASSERT_TRUE(r && r->status == 200);
    }
    ::usleep(2500000);
    screenshot_root(std::string("texts_") + lang + "_phones.png");
    EXPECT_EQ(cut_in("."), "") << "main window with phones";
    tk_send("proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
            "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; "
            "foreach k [winfo children [wf . *.devrow*]] {if {[winfo class $k] eq {Button}} {$k invoke}}");
    ::usleep(1200000);
    EXPECT_NE(open_dialogs(), "") << "the picker opened";
    screenshot_root(std::string("texts_") + lang + "_picker.png");
    EXPECT_EQ(cut_in("."), "") << "picker";
    close_dialogs();

    // The quit question, as the window manager's close asks it.
    run_tool({"wmctrl", "-i", "-c", std::to_string(win)});
    ::usleep(1200000);
    EXPECT_NE(open_dialogs(), "") << "the quit question opened";
    screenshot_root(std::string("texts_") + lang + "_quit.png");
    EXPECT_EQ(cut_in("."), "") << "quit question";
    close_dialogs();
  }
}


// Every mapped label and button under top that is shown narrower or lower than it asks, or that
// reaches past the right or bottom edge of the widget it lies in (which cuts it there), as
// "path asked-w shown-w asked-h shown-h right parent-right" lines (the send header's count left
// out, as above).
const char* kCutOrOut =
    "proc cutout {p} {set out {}; foreach k [winfo children $p] {"
    "if {[winfo ismapped $k] && [winfo class $k] in {Label Button Checkbutton Radiobutton} && "
    "![string match *.outhead*.cnt* $k]} {set pr [winfo parent $k]; "
    "set r [expr {[winfo x $k] + [winfo width $k]}]; set bt [expr {[winfo y $k] + [winfo height $k]}]; "
    "if {[winfo width $k] < [winfo reqwidth $k] || [winfo height $k] < [winfo reqheight $k] || "
    "$r > [winfo width $pr] || $bt > [winfo height $pr]} {lappend out [list $k [winfo reqwidth $k] "
    "[winfo width $k] [winfo reqheight $k] [winfo height $k] $r [winfo width $pr]]}}; "
    "lappend out {*}[cutout $k]}; return $out}; ";

std::string cut_or_out_in(const std::string& top) {
  return tk_send(std::string(kCutOrOut) + "join [cutout " + top + "] \\n");
}

const std::string kFind =
    "proc wf {p pat} {foreach k [winfo children $p] {if {[string match $pat $k]} {return $k}; "
    "set r [wf $k $pat]; if {$r ne {}} {return $r}}; return {}}; ";

// The main window as a phone fills it, in each language at 470 pixels: fresh (no phone: the
// header waits for one, the drop area shows its headline), then with 41 files received, the
// inbox unfolded and a 42nd arriving slowly (the inbox header counts the transfer beside its
// buttons, its numbers never parted from their units), then with 300 files received, the warning
// before a risky file, and the preview of a text the phone sent. Screenshots:
// artifacts/texts_<lang>_waiting.png, _transfer.png, _300.png, _risky.png, _text_preview.png.
TEST(ProgramTexts, NoTextIsCutWhileAPhoneFillsTheInbox) {
  for (const char* lang : {"zh", "zh-TW", "en", "ko", "ja", "es", "fr", "de", "ru"}) {
    SCOPED_TRACE(lang);
    DesktopBed bed;
    if (!bed.ok()) GTEST_SKIP() << bed.why();
    TempDir home;
    write_file(home.path() / "data" / "lang.json", std::string(R"({"lang": ")") + lang + R"(", "src": "user"})");
    write_file(home.path() / "data" / "prefs.json",
               R"({"record_sent": true, "record_recv": true, "mod_send": true, "mod_recv": true, "mod_text": true})");
    MeridokaProcess prog(window_options(home.path()));
    ASSERT_TRUE(prog.running()) << prog.output();
    unsigned long win = wait_window(kMainWindow, 15);
    ASSERT_NE(win, 0u) << prog.app_log();
    ::usleep(1200000);
    const std::string base = std::string("texts_") + lang;

    std::string found = cut_or_out_in(".");
    screenshot_root(base + "_waiting.png");
    EXPECT_EQ(found, "") << "fresh window, waiting for a phone";

    std::string cookie = pair_cookie(prog.port(), PHONE_IP);
    ASSERT_FALSE(cookie.empty());
    auto upload = [&](const std::string& name, const std::string& body) {
      auto up = http_once(prog.port(), "PUT", "/api/upload?name=" + name + "&d=a1a1a1a1a1a1&dn=Pixel%208",
                          {{"Cookie", cookie}}, body, PHONE_IP);
      return up && up->status == 200;
    };
    for (int i = 1; i <= 41; ++i) ASSERT_TRUE(upload("photo-" + std::to_string(i) + ".jpg", std::string(50000, 'p')));
    const std::string count = kFind + "[wf . *.inhead*.cnt*] cget -text";
    std::string before;
    for (int i = 0; i < 50 && before.find("41") == std::string::npos; ++i, ::usleep(200000)) before = tk_send(count);
    ASSERT_NE(before.find("41"), std::string::npos) << before;
    // The user unfolds the inbox by its title: its header gains the button that deletes them all.
    ASSERT_TRUE(click_widget("*.inhead*.title*"));
    ::usleep(900000);

    // The 42nd file: its head and a first piece of its body, the rest held back.
    HttpClient slow(prog.port(), PHONE_IP);
    ASSERT_TRUE(slow.send_raw("PUT /api/upload?name=holiday-video.mp4&d=a1a1a1a1a1a1&dn=Pixel%208 HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\nCookie: " + cookie + "\r\nContent-Length: 8000000\r\n\r\n" +
                              std::string(200000, 'v')));
    std::string during = before;
    for (int i = 0; i < 50 && during == before; ++i, ::usleep(200000)) during = tk_send(count);
    ASSERT_NE(during, before) << "the inbox never counted the transfer";
    ::usleep(900000);
    found = cut_or_out_in(".");
    screenshot_root(base + "_transfer.png");
    EXPECT_EQ(found, "") << "during a transfer: " << tk_send(count);
    // The count wraps: never between a number and its unit or the word it counts.
    EXPECT_EQ(numbers_parted("*.inhead*.cnt*"), "") << "inbox count: " << tk_send(count);
    slow.reset();

    for (int i = 42; i <= 300; ++i) ASSERT_TRUE(upload("scan-" + std::to_string(i) + ".pdf", "pdf"));
    std::string full;
    for (int i = 0; i < 75 && full.find("300") == std::string::npos; ++i, ::usleep(200000)) full = tk_send(count);
    EXPECT_NE(full.find("300"), std::string::npos) << full;
    ::usleep(900000);
    found = cut_or_out_in(".");
    screenshot_root(base + "_300.png");
    EXPECT_EQ(found, "") << "300 files received";

    // A program that calls itself a document: the warning before it is opened comes up by itself.
    ASSERT_TRUE(upload("invoice-2026.pdf.exe", "MZ" + std::string(510, '\0')));
    std::string ds;
    for (int i = 0; i < 40 && ds.empty(); ++i, ::usleep(250000)) ds = open_dialogs();
    EXPECT_NE(ds, "") << "the risky-file warning opened";
    ::usleep(600000);
    found = cut_or_out_in(".");
    screenshot_root(base + "_risky.png");
    EXPECT_EQ(found, "") << "risky-file warning";
    // The user keeps the file: the lowest row's left button ("keep"; "delete" is on its right).
    // A warning closed otherwise comes back, and its grab holds every click on the main window.
    tk_send(kDialogs + "set k {}; foreach t $ds {if {[string match *risk* $t]} {set bs {}; "
            "proc bl {p} {set o {}; foreach k [winfo children $p] {if {[winfo class $k] eq {Button} && "
            "[winfo ismapped $k]} {lappend o [list [winfo rooty $k] [winfo rootx $k] $k]}; lappend o {*}[bl $k]}; "
            "return $o}; set bs [lsort -integer -index 1 [lsort -integer -decreasing -index 0 [bl $t]]]; "
            "set low [lindex [lsort -integer -decreasing -index 0 $bs] 0 0]; "
            "foreach b $bs {if {[lindex $b 0] == $low} {set k [lindex $b 2]; break}}}}; if {$k ne {}} {$k invoke}");
    for (int i = 0; i < 20 && !open_dialogs().empty(); ++i) ::usleep(250000);
    EXPECT_EQ(open_dialogs(), "") << "keeping the file closed the warning";

    // A text from the phone: its row comes up at the head of the inbox, and a click on it opens
    // the text's preview.
    std::string words;
    for (int i = 1; i <= 12; ++i) words += "Line " + std::to_string(i) + ": the meeting moves to room 4.\n";
    auto sent = http_once(prog.port(), "POST", "/api/text?d=a1a1a1a1a1a1&dn=Pixel%208",
                          {{"Cookie", cookie}, {"Content-Type", "application/json"}}, Json{{"text", words}}.dump(),
                          PHONE_IP);
    ASSERT_TRUE(sent && sent->status == 200) << (sent ? std::to_string(sent->status) + " " + sent->body : "no answer");
    const std::string text_row =
        "proc tr {p} {foreach k [winfo children $p] {if {[winfo class $k] eq {Label} && [winfo ismapped $k] && "
        "[string index [$k cget -text] 0] eq \"\\u270E\"} {return $k}; set r [tr $k]; if {$r ne {}} {return $r}}; return {}}; "
        "tr .";
    std::string row;
    for (int i = 0; i < 50 && row.empty(); ++i, ::usleep(200000)) row = tk_send(text_row);
    ASSERT_NE(row, "") << "no text row in the inbox: " << tk_send(count) << "\n" << prog.app_log();
    ASSERT_TRUE(click_widget(row));
    std::string pv;
    for (int i = 0; i < 40 && pv.find("preview") == std::string::npos; ++i, ::usleep(250000)) pv = open_dialogs();
    ASSERT_NE(pv.find("preview"), std::string::npos) << "the text's preview opened: " << pv;
    ::usleep(600000);
    found = cut_or_out_in(".");
    screenshot_root(base + "_text_preview.png");
    EXPECT_EQ(found, "") << "text preview";
    close_dialogs();
  }
}

// The update windows an installed copy shows, in each language at 470 pixels, from the main
// menu's update check against an update server on loopback: the offer of a newer version, the
// download under way and done (where Escape cancels it), and the answer that the version is the
// newest. Screenshots: artifacts/texts_<lang>_update*.png.
TEST(ProgramTexts, NoTextIsCutInTheUpdateWindows) {
  namespace fs = std::filesystem;
  TempDir place;
  // An installed copy (no build tree around it): it offers to upgrade in place.
  const fs::path installed = install_copy(place / "inst");
  std::string installer(1200000, 'i');
  // The manifest of a newer version, signed by nobody: the offer takes it, and the installer is
  // never run (its signature is checked only before it runs).
  auto manifest = [&](const std::string& version) {
    return Json{{"version", version}, {"url", "http://127.0.0.1:1/MERIDOKASetup.exe"}, {"size", installer.size()},
                {"sha256", std::string(64, 'a')}, {"sig", "bm90IGEgc2lnbmF0dXJl"}};
  };
  for (const char* lang : {"zh", "zh-TW", "en", "ko", "ja", "es", "fr", "de", "ru"}) {
    SCOPED_TRACE(lang);
    DesktopBed bed;
    if (!bed.ok()) GTEST_SKIP() << bed.why();
    StubServer srv;
    Json offer = manifest("2.9.0");
    offer["url"] = srv.url("/MERIDOKASetup.exe");
    srv.answer("/version.json", stub(200, offer.dump()));
    StubAnswer slow = stub(200, installer);
    slow.block = 65536;
    slow.delay_ms = 120;
    srv.answer("/MERIDOKASetup.exe", slow);
    TempDir home;
    write_file(home.path() / "data" / "lang.json", std::string(R"({"lang": ")") + lang + R"(", "src": "user"})");
    MeridokaProcess::Options o = window_options(home.path(), {{"QW_UPDATE_URL", srv.url("/version.json")}});
    o.program = installed;
    MeridokaProcess prog(o);
    ASSERT_TRUE(prog.running()) << prog.output();
    unsigned long win = wait_window(kMainWindow, 15);
    ASSERT_NE(win, 0u) << prog.app_log();
    ::usleep(1000000);
    const std::string base = std::string("texts_") + lang + "_update";
    // The main menu's update check: the menu button at the title bar's left, its third entry.
    auto check = [&] {
      auto g = geometry(win);
      if (!g) return std::string();
      click_at((*g)[0] + 16, (*g)[1] + 16);
      ::usleep(600000);
      run_tool({"xdotool", "key", "Down", "Down", "Down", "Return"});
      std::string ds;
      for (int i = 0; i < 40 && ds.empty(); ++i, ::usleep(250000)) ds = open_dialogs();
      ::usleep(600000);
      return ds;
    };

    ASSERT_NE(check(), "") << "the offer opened: " << prog.app_log();
    std::string found = cut_or_out_in(".");
    screenshot_root(base + ".png");
    EXPECT_EQ(found, "") << "the offer";
    // Its first blue button is the upgrade.
    const std::string first_blue =
        kDialogs + "proc bl {p} {set o {}; foreach k [winfo children $p] {if {[winfo class $k] eq {Button} && "
        "[winfo ismapped $k] && [string toupper [$k cget -bg]] eq {#2F8FD8}} {lappend o [list [winfo rootx $k] $k]}; "
        "lappend o {*}[bl $k]}; return $o}; set bs {}; foreach t $ds {lappend bs {*}[bl $t]}; "
        "lindex [lsort -integer -index 0 $bs] 0 1";
    const std::string upgrade = tk_send(first_blue);
    ASSERT_NE(upgrade, "") << "no upgrade button";
    ASSERT_TRUE(click_widget(upgrade));
    std::string info;
    const std::string info_text = kFind + "set u [wf . .upgrade*]; if {$u eq {}} {return {}}; [wf $u *.info*] cget -text";
    for (int i = 0; i < 40 && info.find('/') == std::string::npos; ++i, ::usleep(150000)) info = tk_send(info_text);
    EXPECT_NE(info.find('/'), std::string::npos) << "the download under way: " << info;
    found = cut_or_out_in(".");
    screenshot_root(base + "_download.png");
    EXPECT_EQ(found, "") << "the download under way: " << info;
    // Done: its Install and Cancel buttons come.
    std::string done;
    for (int i = 0; i < 80 && done.empty(); ++i, ::usleep(250000)) done = tk_send(first_blue);
    EXPECT_NE(done, "") << "the download ended: " << prog.app_log();
    ::usleep(400000);
    found = cut_or_out_in(".");
    screenshot_root(base + "_downloaded.png");
    EXPECT_EQ(found, "") << "the download done";
    // Escape is its Cancel, as it closes the other dialogs.
    run_tool({"xdotool", "key", "Escape"});
    for (int i = 0; i < 20 && !open_dialogs().empty(); ++i) ::usleep(250000);
    EXPECT_EQ(open_dialogs(), "") << "Escape closed the download window";
    close_dialogs();

    // The answer that this version is the newest. (A manifest without a version, or none, sends
    // the check on to the download page of the build, which is not on loopback.)
    srv.answer("/version.json", stub(200, manifest("2.8.4").dump()));
    ASSERT_NE(check(), "") << "the answer opened: " << prog.app_log();
    found = cut_or_out_in(".");
    screenshot_root(base + "_newest.png");
    EXPECT_EQ(found, "") << "the newest version";
    close_dialogs();
  }
}

}  // namespace
}  // namespace meridoka::testing
