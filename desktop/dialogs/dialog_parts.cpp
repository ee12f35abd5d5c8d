// The shared pieces of the small dialogs (see dialog_parts.h).
#include "desktop/dialogs/dialog_parts.h"

#include <utility>
#include <vector>

#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::dialogs {

using namespace toolkit;

namespace {

Obj pad_pair(int first, int second) {
  return Obj::list(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

}  // namespace

void make_dialog(const std::string& w, const std::string& owner, std::string_view title) {
  create("toplevel", w, {{"bg", BG}});
  call({"wm", "withdraw", w});
  call({"wm", "title", w, title});
  apply_win_icon(w);
  call({"wm", "resizable", w, 0, 0});
  try {
    if (call({"wm", "state", owner}) != "withdrawn") call({"wm", "transient", w, owner});
  } catch (const TclError&) {
  }
}

std::string dialog_box(const std::string& w, const DialogText& text) {
  std::string box = new_path(w, "box");
  create("frame", box, {{"bg", BG}, {"padx", px(text.padx)}, {"pady", px(text.pady)}});
  call({"pack", box, "-fill", "both", "-expand", 1});
  std::string head = new_path(box, "head");
  create("label", head, {{"text", text.heading}, {"bg", BG}, {"fg", text.heading_fg},
                         {"font", font(text.heading_size, true)}});
  call({"pack", head, "-anchor", "w"});
  std::string body = new_path(box, "body");
  create("label", body, {{"text", text.body}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)},
                         {"justify", "left"}, {"wraplength", px(text.wrap)}});
  call({"pack", body, "-anchor", "w", "-pady", pad_pair(px(text.above), px(text.below))});
  std::string row = new_path(box, "row");
  create("frame", row, {{"bg", BG}});
  call({"pack", row, "-fill", "x"});
  return row;
}

std::string row_button(const std::string& row, std::string_view label, std::function<void()> command,
                       RowButtonLook look, int padx, int gap) {
  std::string_view bg = "#EDF1F5", active = "#E3E9EF", fg = INK;
  bool bold = false;
  if (look == RowButtonLook::action) {
    bg = BLUE, active = "#2C6DB5", fg = "#FFFFFF", bold = true;
  } else if (look == RowButtonLook::danger) {
    bg = "#D64545", active = "#BE3A3A", fg = "#FFFFFF", bold = true;
  }
  auto b = mkbtn(row, {{"text", label}, {"command", std::move(command)}, {"bd", 0}, {"relief", "flat"},
                       {"bg", bg}, {"fg", fg}, {"activebackground", active}, {"activeforeground", fg},
                       {"font", font(10, bold)}, {"cursor", "hand2"}, {"padx", px(padx)}, {"pady", px(7)},
                       {"highlightthickness", 0}});
  if (gap > 0) {
    call({"pack", b->path(), "-side", "right", "-padx", pad_pair(0, px(gap))});
  } else {
    call({"pack", b->path(), "-side", "right"});
  }
  return b->path();
}

}  // namespace meridoka::dialogs
