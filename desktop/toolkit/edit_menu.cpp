// The edit menu of text fields.
#include "desktop/toolkit/edit_menu.h"

#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::toolkit {

// Binds three mouse presses on a field to a popup menu whose entries act on that field through
// toolkit calls. Whether the field is a text widget is settled once, when the menu is attached,
// and the selection helpers branch on it. Each press builds a new menu, and its commands hold
// their own copy of the EntryOps because they run after the popup function has returned.
bool EDIT_MENU_KEEPS_GRAB = true;

void EntryOps::_focus() const { try_call({"focus", w}); }

// No selection and a failed toolkit call both come back as nullopt, so callers have one case to
// test.
std::optional<std::string> EntryOps::_sel_text() const {
  try {
    if (is_text) {
      auto ranges = to_strings(eval({w, "tag", "ranges", "sel"}));
      if (ranges.size() < 2) return std::nullopt;
      return call({w, "get", ranges[0], ranges[1]});
    }
    if (call({w, "selection", "present"}) != "1") return std::nullopt;
    long long a = to_int(eval({w, "index", "sel.first"}));
    long long b = to_int(eval({w, "index", "sel.last"}));
    std::string all = call({w, "get"});
    // Entry indices count characters; cut the text by code points.
    Obj text = Obj::text(all);
    // The last selection index lies one past the selected text while string range includes its
    // end, hence b - 1: "abcdef" with 2 and 5 gives "cde".
    return eval({"string", "range", text, a, b - 1}).str();
  } catch (...) {
    return std::nullopt;
  }
}

void EntryOps::_del_sel() const {
  try {
    if (is_text) {
      auto ranges = to_strings(eval({w, "tag", "ranges", "sel"}));
      if (ranges.size() >= 2) call({w, "delete", ranges[0], ranges[1]});
      return;
    }
    if (call({w, "selection", "present"}) == "1") call({w, "delete", "sel.first", "sel.last"});
  } catch (...) {
    // A field without a selection has nothing to cut.
  }
}

void EntryOps::_copy() const {
  _focus();
  auto text = _sel_text();
  if (!text) return;
  try {
    call({"clipboard", "clear", "-displayof", w});
    // The "--" ends the options, so copied text that starts with a dash is still taken as data.
    call({"clipboard", "append", "-displayof", w, "--", *text});
  } catch (...) {
    base::log_caught("copying to the clipboard");
  }
}

void EntryOps::_cut() const {
  // Without a selection this leaves both the clipboard and the field as they were.
  if (!_sel_text()) return;
  _copy();
  _del_sel();
}

void EntryOps::_paste() const {
  _focus();
  std::string text;
  try {
    text = call({"clipboard", "get", "-displayof", w});
  } catch (...) {
    return;
  }
  // An empty or unreadable clipboard returns before the deletion, so the selected text is replaced
  // only when there is something to insert.
  if (text.empty()) return;
  _del_sel();
  try_call({w, "insert", "insert", text});
}

void EntryOps::_select_all() const {
  _focus();
  try {
    if (is_text)
      call({w, "tag", "add", "sel", "1.0", "end"});
    else
      call({w, "selection", "range", 0, "end"});
  } catch (...) {
    base::log_caught("selecting all of a field");
  }
}

std::string EntryOps::_popup(int x_root, int y_root) const {
  std::string m = w + ".qw_edit_menu";
  // One menu per field at a time: the one of the previous press goes.
  if (exists(m)) destroy(m);
  Font f = font(10);
  create("menu", m,
         {{"tearoff", 0}, {"bg", CARD}, {"fg", INK}, {"activebackground", TEAL},
          {"activeforeground", "#FFFFFF"}, {"font", f}, {"bd", 0}, {"relief", "flat"}});
  EntryOps self = *this;
  auto add = [&](const char* label, void (EntryOps::*op)() const) {
    std::string cmd = make_command(
        [self, op](const std::vector<std::string>&) {
          (self.*op)();
          return std::string();
        },
        m);
    call({m, "add", "command", "-label", i18n::t(label), "-command", cmd});
  };
  add("剪切", &EntryOps::_cut);
  add("复制", &EntryOps::_copy);
  add("粘贴", &EntryOps::_paste);
  call({m, "add", "separator"});
  add("全选", &EntryOps::_select_all);
  // A failure to post is passed on to the caller; with the flag off the grab is released on this
  // path too.
  try {
    call({"tk_popup", m, x_root, y_root});
  } catch (...) {
    if (!EDIT_MENU_KEEPS_GRAB) try_call({"grab", "release", m});
    throw;
  }
  if (!EDIT_MENU_KEEPS_GRAB) try_call({"grab", "release", m});
  return m;
}

std::string _attach_entry_menu(std::string_view widget) {
  EntryOps ops{std::string(widget), false};
  try {
    ops.is_text = winfo("class", widget) == "Text";
  } catch (...) {
    // A widget that is gone is taken for an entry; its menu never shows.
  }
  for (const char* seq : {"<Button-3>", "<Button-2>", "<Control-Button-1>"}) {
    // Each sequence has its own try, so one that cannot be bound does not cost the field the
    // others.
    try {
      bind_event(
          widget, seq,
          [ops](Event& e) {
            ops._popup(e.x_root, e.y_root);
            e.stop = true;
          },
          true);
    } catch (...) {
      base::log_caught("binding the edit menu");
    }
  }
  return std::string(widget);
}

}  // namespace meridoka::toolkit
