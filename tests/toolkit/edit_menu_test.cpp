// The edit menu of text fields: the menu and how it opens, the four commands on entries and text
// widgets through the real clipboard (read and filled by xclip), and the pointer grab on X11.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/toolkit/edit_menu.h"
#include "desktop/toolkit/flat_btn.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "tests/support/test_env.h"
#include "tests/support/window_fixture.h"

namespace meridoka::toolkit {
namespace {
using testing::run_pumping;

// Drives the edit menu of an entry and of a text widget in a real window, calling its commands
// directly or through generated presses. What Copy and Cut write is read back by xclip, a separate
// process, so the Tk event loop has to run while it asks. The fixture starts each test in English
// with both fields packed, and the menu is opened or its commands run through `ops`. The grab flag
// is process-wide and one test changes it, so teardown sets it back. The last test needs real
// pointer input, sent by xdotool.
struct EditMenu : testing::WindowTest {
  testing::TempDir root;
  testing::ScopedEnv env;
  std::string entry, text;

  void SetUp() override {
    WindowTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the rest
    // would run with no window to build in.
    if (IsSkipped()) return;
    // The home folder points at the temporary one before the language is loaded, so the settings
    // come from the file written next and not from the user's own.
    env.set("TALVERNIX_HOME", root.path().string()).set("LC_ALL", std::nullopt)
        .set("LC_MESSAGES", std::nullopt).set("LANG", "C");
    // The labels are compared with English words below, so the language is fixed here before
    // `load` reads it.
    testing::write_file(root.path() / "data" / "lang.json", R"({"lang": "en", "src": "user"})");
    ASSERT_TRUE(i18n::load().first);
    entry = new_path(top, "e");
    create("entry", entry);
    _attach_entry_menu(entry);
    text = mktext(top, {{"height", 4}, {"width", 30}});
    call({"pack", entry, "-fill", "x"});
    call({"pack", text});
    call({"wm", "deiconify", top});
    Tk::update();
  }
  void TearDown() override {
    // The outside-click test switches this off; set here, it is on again even when that test stops
    // early.
    EDIT_MENU_KEEPS_GRAB = true;
    try_call({"grab", "release", "."});
    WindowTest::TearDown();
  }
  // The second value tells the commands whether the widget is a text widget, which has other index
  // and selection commands than an entry.
  EntryOps ops(const std::string& w) { return EntryOps{w, w == text}; }
  // The clipboard as another program sees it.
  static std::optional<std::string> clipboard_outside() {
    std::string out;
    // This process owns the clipboard after a copy, so it must answer xclip's request itself;
    // waiting without pumping events would leave both sides waiting for each other. A failing
    // xclip gives nullopt, which is distinct from empty text.
    if (run_pumping({"xclip", "-o", "-selection", "clipboard"}, &out) != 0) return std::nullopt;
    return out;
  }
  static void set_clipboard(const std::string& s) {
    call({"clipboard", "clear"});
    // The `--` ends the options, so text starting with a dash is stored as data.
    call({"clipboard", "append", "--", s});
  }
  // Asks for the window that last had the focus within the toplevel, so the answer doesn't depend
  // on the window manager giving this window the real focus.
  static std::string focus_of(const std::string& w) { return call({"focus", "-lastfor", w}); }
};

TEST_F(EditMenu, TheMenuHasItsFourEntriesAlwaysEnabled) {
  std::string m = ops(entry)._popup(100, 100);
  Tk::update();
  EXPECT_EQ(winfo("ismapped", m), "1");
  // Index 4 is the last of five positions: the separator at 3 counts too.
  EXPECT_EQ(call({m, "index", "end"}), "4");
  const char* labels[] = {"Cut", "Copy", "Paste", nullptr, "Select all"};
  for (int i = 0; i < 5; ++i) {
    // A null label marks the separator, which has no label or state to ask for.
    if (!labels[i]) {
      EXPECT_EQ(call({m, "type", i}), "separator");
      continue;
    }
    EXPECT_EQ(call({m, "entrycget", i, "-label"}), labels[i]);
    EXPECT_EQ(call({m, "entrycget", i, "-state"}), "normal");
  }
  EXPECT_EQ(cget(m, "tearoff"), "0");
  EXPECT_EQ(cget(m, "bg"), "#FFFFFF");
  EXPECT_EQ(cget(m, "activebackground"), "#2FB8A6");
  EXPECT_EQ(cget(m, "activeforeground"), "#FFFFFF");
  call({m, "unpost"});
  // After a language switch the next menu speaks the new language.
  ASSERT_TRUE(i18n::set_lang("de").first);
  std::string again = ops(entry)._popup(100, 100);
  // The expected text comes from the translation table; the next check makes sure it isn't just
  // the English word again.
  EXPECT_EQ(call({again, "entrycget", 1, "-label"}), i18n::t("复制", "de"));
  EXPECT_NE(call({again, "entrycget", 1, "-label"}), "Copy");
  call({again, "unpost"});
}

TEST_F(EditMenu, PressesOpenItWithoutTouchingSelectionOrCursor) {
  int earlier = 0;
  std::string e2 = new_path(top, "e");
  create("entry", e2);
  call({"pack", e2});
  // Bound before the menu is attached, so the counter shows whether attaching keeps a binding that
  // is already there.
  bind_event(e2, "<Button-3>", [&](Event&) { ++earlier; });
  _attach_entry_menu(e2);
  Tk::update();
  call({e2, "insert", 0, "hello world"});
  // Cursor 3 lies inside the selection 2 to 5, so a press that moved the cursor or cleared the
  // selection would show in the index checks.
  call({e2, "selection", "range", 2, 5});
  call({e2, "icursor", 3});
  for (const char* press : {"<Button-3>", "<Button-2>", "<Control-Button-1>"}) {
    // Root coordinates are worked out from the same offset of 60, 5 as the window ones, and the
    // menu's corner must land exactly there.
    long long x = winfo_int("rootx", e2) + 60, y = winfo_int("rooty", e2) + 5;
    call({"event", "generate", e2, press, "-x", 60, "-y", 5, "-rootx", x, "-rooty", y});
    Tk::update();
    std::string m = e2 + ".qw_edit_menu";
    ASSERT_TRUE(exists(m)) << press;
    EXPECT_EQ(winfo("ismapped", m), "1") << press;
    EXPECT_EQ(winfo_int("rootx", m), x) << press;
    EXPECT_EQ(winfo_int("rooty", m), y) << press;
    EXPECT_EQ(call({e2, "index", "insert"}), "3") << press;
    EXPECT_EQ(call({e2, "index", "sel.first"}), "2") << press;
    EXPECT_EQ(call({e2, "index", "sel.last"}), "5") << press;
    call({m, "unpost"});
    // The menu must be gone and its grab released before the next press, which would otherwise not
    // reach the field as a fresh click.
    try_call({"grab", "release", m});
  }
  // Of the three presses only the Button-3 one matches the counter's binding, so the count is 1.
  EXPECT_EQ(earlier, 1);  // the field's own binding stays and runs first
  // No key is bound: input methods keep their events.
  EXPECT_EQ(call({"bind", e2, "<KeyRelease>"}), "");
  EXPECT_EQ(call({"bind", text, "<KeyPress>"}), "");
}

TEST_F(EditMenu, CopyAndCutInAnEntryReachTheClipboard) {
  call({entry, "insert", 0, "ab文字de"});
  // Indexes count characters, not bytes, and the end is exclusive: 2 to 5 covers 文, 字 and d.
  call({entry, "selection", "range", 2, 5});
  ops(entry)._copy();
  EXPECT_EQ(clipboard_outside(), "文字d");
  EXPECT_EQ(call({entry, "get"}), "ab文字de");
  EXPECT_EQ(focus_of(entry), entry);
  // Works on the selection Copy left in place; removing those three characters from ab文字de leaves
  // abe.
  ops(entry)._cut();
  EXPECT_EQ(clipboard_outside(), "文字d");
  EXPECT_EQ(call({entry, "get"}), "abe");
  // Nothing selected: the clipboard stays; Copy still focuses, Cut does not.
  set_clipboard("keep");
  // The focus is moved away first, so the checks can tell which command brings it back.
  call({"focus", text});
  ops(entry)._cut();
  EXPECT_EQ(focus_of(entry), text);
  ops(entry)._copy();
  EXPECT_EQ(focus_of(entry), entry);
  EXPECT_EQ(clipboard_outside(), "keep");
  EXPECT_EQ(call({entry, "get"}), "abe");
  // A selection that reads like an option stays text.
  call({entry, "delete", 0, "end"});
  // Passed on without an end-of-options mark, this text would be read as the `-displayof` option
  // and its value.
  call({entry, "insert", 0, "-displayof ."});
  call({entry, "selection", "range", 0, "end"});
  ops(entry)._copy();
  EXPECT_EQ(clipboard_outside(), "-displayof .");
}

TEST_F(EditMenu, PasteReplacesTheSelectionWithTextFromAnotherProgram) {
  call({entry, "insert", 0, "hello world"});
  call({entry, "selection", "range", 0, 5});
  call({entry, "icursor", 5});
  // The clipboard held by another program, with text that must stay text.
  int owner = testing::spawn_background({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                        "[exec touch x] $env(HOME) -- \"{");
  ASSERT_GT(owner, 0);
  // xclip takes the clipboard some time after it starts, so up to 100 rounds of 0.02 seconds wait
  // until it can be read.
  for (int i = 0; i < 100 && !clipboard_outside(); ++i) Tk::pump(0.02);
  ops(entry)._paste();
  // With `-quiet` xclip stays in the foreground and serves the text itself, so it may end only
  // after the paste has fetched it.
  testing::end_process(owner);
  EXPECT_EQ(call({entry, "get"}), "[exec touch x] $env(HOME) -- \"{ world");
  // After Select all, Paste replaces everything.
  set_clipboard("all new");
  // Without the selection the new text would be inserted beside the old; with everything selected,
  // nothing of the old remains.
  ops(entry)._select_all();
  ops(entry)._paste();
  EXPECT_EQ(call({entry, "get"}), "all new");
  // An empty clipboard changes nothing and keeps the selection.
  call({"clipboard", "clear"});
  call({entry, "selection", "range", 0, 3});
  ops(entry)._paste();
  EXPECT_EQ(call({entry, "get"}), "all new");
  EXPECT_EQ(call({entry, "selection", "present"}), "1");
  EXPECT_EQ(focus_of(entry), entry);
}

TEST_F(EditMenu, TextWidgetsUseTheFirstSelectionRange) {
  call({text, "insert", "1.0", "one two three"});
  // Two separate ranges: 1.0 to 1.3 is "one" and 1.8 to 1.13 is "three".
  call({text, "tag", "add", "sel", "1.0", "1.3"});
  call({text, "tag", "add", "sel", "1.8", "1.13"});
  ops(text)._copy();
  EXPECT_EQ(clipboard_outside(), "one");
  set_clipboard("1");
  call({text, "mark", "set", "insert", "1.3"});  // where a mouse selection leaves it
  ops(text)._paste();
  // Only the first range is replaced: "one" becomes "1", while "three", also selected, stays.
  EXPECT_EQ(call({text, "get", "1.0", "end-1c"}), "1 two three");
  ops(text)._select_all();
  // Select all reaches 2.0, past the newline Tk keeps at the end of a text, which is why the cut
  // text below ends in a newline that `end-1c` leaves out.
  EXPECT_EQ(call({text, "tag", "ranges", "sel"}), "1.0 2.0");
  ops(text)._cut();
  EXPECT_EQ(clipboard_outside(), "1 two three\n");
  EXPECT_EQ(call({text, "get", "1.0", "end-1c"}), "");
}

TEST_F(EditMenu, AReadOnlyTextCopiesButNeverChanges) {
  call({text, "insert", "1.0", "read only"});
  call({text, "configure", "-state", "disabled"});
  // A disabled text refuses inserts and deletes but still accepts tags, so it can be selected and
  // copied.
  ops(text)._select_all();
  ops(text)._copy();
  EXPECT_EQ(clipboard_outside(), "read only\n");
  ops(text)._cut();
  EXPECT_EQ(call({text, "get", "1.0", "end-1c"}), "read only");
  set_clipboard("x");
  ops(text)._paste();
  EXPECT_EQ(call({text, "get", "1.0", "end-1c"}), "read only");
}

// Whether the menu closes on a click outside it, with the grab tk_popup takes kept or released.
bool closes_on_outside_click(const std::string& field, const std::string& top) {
  long long x = winfo_int("rootx", field) + 10, y = winfo_int("rooty", field) + 5;
  // The menu opens near the field's top left, which keeps it away from the corner clicked later.
  EntryOps{field, false}._popup(static_cast<int>(x), static_cast<int>(y));
  Tk::update();
  std::string m = field + ".qw_edit_menu";
  if (winfo("ismapped", m) != "1") return false;
  // Click well outside the menu, on the toplevel's far corner.
  long long ox = winfo_int("rootx", top) + winfo_int("width", top) - 3;
  long long oy = winfo_int("rooty", top) + winfo_int("height", top) - 3;
  // A real click goes through the X server and so follows the pointer grab; a generated Tk event
  // would be delivered straight to a window and prove nothing about it.
  run_pumping({"xdotool", "mousemove", std::to_string(ox), std::to_string(oy), "click", "1"});
  // The click arrives as an ordinary X event some time after xdotool ends, so events are pumped
  // before the menu is looked at.
  Tk::pump(0.3);
  bool closed = winfo("ismapped", m) != "1";
  call({m, "unpost"});
  // Both outcomes leave the same state behind: menu unposted and no grab, so a second call starts
  // fresh.
  try_call({"grab", "release", m});
  Tk::update();
  return closed;
}

TEST_F(EditMenu, KeepingTheGrabLetsAnOutsideClickCloseTheMenu) {
  // The size is fixed so that the far corner, at about 497, 297 inside the window, is well clear
  // of the menu.
  call({"wm", "geometry", top, "500x300+40+40"});
  Tk::update();
  EDIT_MENU_KEEPS_GRAB = false;
  EXPECT_FALSE(closes_on_outside_click(entry, top)) << "released grab: the menu stays open";
  EDIT_MENU_KEEPS_GRAB = true;
  EXPECT_TRUE(closes_on_outside_click(entry, top));
}

}  // namespace
}  // namespace meridoka::toolkit
