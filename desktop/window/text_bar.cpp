// The text bar: a three-line text box with a slim scroll bar that shows only while the text is
// longer than the box, a grey placeholder while it is empty and unfocused, and the send button.
// Enter sends; Shift+Enter and Ctrl+Enter break the line.
#include "desktop/window/text_bar.h"

#include <string>

#include "backend/store/outbox.h"
#include "base/app_log.h"
#include "base/text.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

// A Tk text widget keeps a final newline of its own; "end-1c" leaves it out, so an empty box gives
// "".
std::string box_text(const TextBar& bar) { return call({bar.text_entry, "get", "1.0", "end-1c"}); }

// True for an empty string as well. Only these four ASCII characters count as blank, so a
// full-width space is text.
bool blank(const std::string& s) {
  for (unsigned char ch : s) {
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') return false;
  }
  return true;
}

// The placeholder is never text the user can undo back into the box or send.
void forget_undo(const TextBar& bar) { try_call({bar.text_entry, "edit", "reset"}); }

}  // namespace

// The text widget reports the visible part as fractions from 0 to 1. Six lines in a three-line box
// give 0.0 and 0.5 at the top, so the bar is packed; 0.0 and 1.0 mean that everything fits. The
// small tolerance absorbs rounding.
void _tbar_yscroll(TextBar& bar, double first, double last) {
  try {
    // Tk names no manager for an unpacked widget, so this tells whether the bar is on view without
    // a flag of its own.
    bool shown = call({"winfo", "manager", bar.tbar_sb}) == "pack";
    if (first <= 0.001 && last >= 0.999) {
      if (shown) call({"pack", "forget", bar.tbar_sb});
    } else if (!shown) {
      call({"pack", bar.tbar_sb, "-side", "right", "-fill", "y"});
    }
    call({bar.tbar_sb, "set", first, last});
  } catch (...) {
    base::log_caught("showing the text bar's scroll bar");
  }
}

void ph_show(TextBar& bar) {
  // Text that is only spaces or line breaks gives way to the placeholder. A placeholder already in
  // the box is not blank, so a second call changes nothing.
  if (!blank(box_text(bar))) return;
  call({bar.text_entry, "delete", "1.0", "end"});
  call({bar.text_entry, "insert", "1.0", bar.PH_TEXT});
  configure(bar.text_entry, {{"fg", "#9AA8B6"}});
  bar.ph = true;
  forget_undo(bar);
}

void ph_hide(TextBar& bar) {
  if (!bar.ph) return;
  bar.ph = false;
  configure(bar.text_entry, {{"fg", INK}});
  // Deleted only while the box holds exactly the placeholder; if other content got in meanwhile,
  // it stays and just takes the normal colour.
  if (box_text(bar) == bar.PH_TEXT) call({bar.text_entry, "delete", "1.0", "end"});
  forget_undo(bar);
}

void _keep_caret(const TextBar& bar) {
  // Scrolls only if the cursor is out of view.
  try_call({bar.text_entry, "see", "insert"});
}

void build_text_bar(WindowContext& c) {
  TextBar& bar = c.text_bar;
  bar.tbar = new_path(c.body, "tbar");
  create("frame", bar.tbar, {{"bg", BG}});
  call({"pack", bar.tbar, "-fill", "x", "-pady", two(px(2), px(8))});
  bar.tbar_box = new_path(bar.tbar, "box");
  create("frame", bar.tbar_box, {{"bg", CARD}, {"highlightbackground", "#D5DDE6"}, {"highlightthickness", 1}});
  call({"pack", bar.tbar_box, "-side", "left", "-fill", "x", "-expand", 1});
  bar.text_entry = mktext(bar.tbar_box, {{"height", 3}, {"width", 10}, {"wrap", "char"}, {"bd", 0}, {"relief", "flat"},
                                     {"bg", CARD}, {"fg", INK}, {"font", font(10)}, {"insertbackground", INK},
                                     {"highlightthickness", 0}, {"padx", px(9)}, {"pady", px(6)},
                                     {"spacing3", px(2)}, {"undo", 1}, {"maxundo", 100}});
  bar.sb_hold = new_path(bar.tbar_box, "sbhold");
  create("frame", bar.sb_hold, {{"bg", CARD}, {"width", px(14)}});
  // Packed before the text box, so the holder gets its strip first and the expanding text takes
  // what is left.
  call({"pack", bar.sb_hold, "-side", "right", "-fill", "y"});
  // Without this the holder would shrink to fit the scroll bar. Its fixed width keeps the text
  // from wrapping anew when the bar comes or goes, which could in turn change whether the bar is
  // needed.
  call({"pack", "propagate", bar.sb_hold, 0});
  bar.tbar_sb = new_path(bar.sb_hold, "sb");
  create("scrollbar", bar.tbar_sb, {{"orient", "vertical"}, {"width", px(12)}, {"bd", 0}, {"relief", "flat"}});
  // Tk appends its own words to the scroll bar's command, such as "moveto 0.5" or "scroll 1
  // units"; they are passed on unchanged to the text's yview.
  std::string yview = make_command([&bar](const std::vector<std::string>& a) {
    std::vector<Obj> words{Obj::text(bar.text_entry), Obj::text("yview")};
    for (const auto& w : a) words.push_back(Obj::text(w));
    return eval(words).str();
  }, bar.tbar_sb, "yview");
  configure(bar.tbar_sb, {{"command", yview}});
  call({"pack", bar.text_entry, "-side", "left", "-fill", "both", "-expand", 1});
  // The other direction: each change of the view or of the text's length calls this with the two
  // fractions, which both move the slider and decide whether the bar shows.
  std::string ysc = make_command([&bar](const std::vector<std::string>& a) {
    if (a.size() >= 2) _tbar_yscroll(bar, std::stod(a[0]), std::stod(a[1]));
    return std::string();
  }, bar.text_entry, "yscroll");
  configure(bar.text_entry, {{"yscrollcommand", ysc}});
  bar.ph = true;
  bar.PH_TEXT = i18n::t("输入要发到手机的文字…");
  call({bar.text_entry, "insert", "1.0", bar.PH_TEXT});
  configure(bar.text_entry, {{"fg", "#9AA8B6"}});
  // Undo is on from the widget's creation, so the insertion above was recorded and has to be
  // cleared.
  forget_undo(bar);
  bind_event(bar.text_entry, "<FocusIn>", on_event(c, Control::text_focus_in));
  bind_event(bar.text_entry, "<FocusOut>", on_event(c, Control::text_focus_out));
  bind_event(bar.text_entry, "<Return>", on_event(c, Control::text_enter));
  bind_event(bar.text_entry, "<KP_Enter>", on_event(c, Control::text_enter));
  bind_event(bar.text_entry, "<<Paste>>", on_event(c, Control::text_paste_or_cut));
  bind_event(bar.text_entry, "<<Cut>>", on_event(c, Control::text_paste_or_cut));
  bar.send_btn = mkbtn(bar.tbar, {{"text", i18n::t("发送")}, {"command", Callback(command(c, Control::send_button))}, {"bd", 0},
                              {"relief", "flat"}, {"bg", TEAL}, {"fg", "#FFFFFF"}, {"activebackground", "#28A796"},
                              {"activeforeground", "#FFFFFF"}, {"font", font(10, true)}, {"cursor", "hand2"},
                              {"padx", px(15)}, {"pady", px(7)}, {"highlightbackground", LINE},
                              {"highlightthickness", 0}});
  call({"pack", bar.send_btn->path(), "-side", "left", "-padx", two(px(7), 0)});
}

}  // namespace meridoka::window
