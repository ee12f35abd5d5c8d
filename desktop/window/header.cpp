// The header: the logo, the program's name and tagline on the left; the pin switch and the phone
// row (the phone being sent to, and the button that opens the phone picker) on the right.
#include <algorithm>
#include <string>

#include "base/app_log.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/row_wrap.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/header.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "desktop/window/window_rules.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

bool Header::top_on() const {
  // Before the header is built there is no variable to read, and after the toolkit has closed no
  // call may be made; both count as switched off.
  if (top_var.empty() || !Tk::is_open()) return false;
  try {
    // With one argument the call reads the variable. The check button keeps its default values, 1
    // for on and 0 for off, so the text is compared with "1".
    return call({"set", top_var}) == "1";
  } catch (...) {
    return false;
  }
}

void toggle_top(const Header& h, const std::string& root) {
  // As the switch's command this sees the new state, since a check button changes its variable
  // before running its command.
  call({"wm", "attributes", root, "-topmost", h.top_on() ? 1 : 0});
}

// Only the lowering is arranged here: win is not raised by this function, so it has to be topmost
// already. The name is copied into the timer, which checks again when it fires because the dialog
// may be closed by then.
void flash_topmost_then_restore(WindowContext& c, const std::string& win, int ms) {
  try {
    c.after(ms, [&c, win] {
      try {
        if (!exists(win) || c.header.top_on()) return;
        // The switch is off, yet the root itself is still topmost: lowering the dialog now could
        // put it behind its own window, so it stays up.
        if (call({"wm", "attributes", c.root, "-topmost"}) == "1") return;
        call({"wm", "attributes", win, "-topmost", 0});
      } catch (...) {
        base::log_caught("restoring a dialog's stacking");
      }
    });
  } catch (...) {
    base::log_caught("flashing a dialog on top");
  }
}

namespace {

// The logo: the window icon reduced to about px(38), or a drawn teal "M" when there is none.
void build_logo(Header& h) {
  auto& attrs = root_attrs();
  std::string logo_img;
  try {
    if (attrs._qw_icon) {
      const Image& icon = *attrs._qw_icon;
      int target = std::max(8, px(38));
      // Subsampling takes whole factors only, so the logo comes near the target rather than
      // exactly on it: a factor of 4 turns a 256-pixel icon into 64 pixels. At 1 or less the icon
      // is used unreduced.
      int f = logo_factor(icon.width(), target);
      if (f > 1) {
        std::string name = call({"image", "create", "photo"});
        Image small(name);
        call({name, "copy", icon.name(), "-subsample", f, f});
        // The label refers to the image by name only, so its owner is kept on the root's
        // attributes; were it to end with this block, the logo could go blank.
        attrs._qw_logo_img = std::move(small);
        logo_img = name;
      } else {
        logo_img = icon.name();
      }
    }
  } catch (...) {
    // A failure at any step, even after the name was taken, falls back to the drawn logo.
    logo_img.clear();
  }
  h.logo = new_path(h.head, "logo");
  if (!logo_img.empty()) {
    create("label", h.logo, {{"image", logo_img}, {"bg", BG}});
  } else {
    create("canvas", h.logo, {{"width", px(38)}, {"height", px(38)}, {"bg", BG}, {"highlightthickness", 0}});
    round_rect(h.logo, 0, 0, px(38), px(38), px(11), {{"fill", TEAL}, {"outline", ""}});
    // Drawn after the rounded square so that it lies on top, centred at 19, half of the 38 side.
    call({h.logo, "create", "text", px(19), px(19), "-text", "M", "-fill", "#fff", "-font", font(15, true)});
  }
  call({"pack", h.logo, "-side", "left"});
}

}  // namespace

void build_header(WindowContext& c) {
  Header& h = c.header;
  h.head = new_path(c.body, "head");
  create("frame", h.head, {{"bg", BG}});
  // Each frame is created before its children, as widget paths require an existing parent. The
  // logo and the names are packed from the left and the phone row from the right, so spare width
  // falls between them.
  call({"pack", h.head, "-fill", "x"});
  build_logo(h);
  std::string tbox = new_path(h.head, "tbox");
  create("frame", tbox, {{"bg", BG}});
  call({"pack", tbox, "-side", "left", "-padx", two(px(10), 0)});
  std::string name = new_path(tbox, "name");
  create("label", name, {{"text", i18n::t("MERIDOKA")}, {"bg", BG}, {"fg", INK}, {"font", font(15, true)}});
  call({"pack", name, "-anchor", "w"});
  std::string tag = new_path(tbox, "tag");
  create("label", tag, {{"text", i18n::t("手机 ⇄ 电脑 文件互传")}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)}});
  call({"pack", tag, "-anchor", "w"});

  // The pin switch's variable is this drawing's own, false at start.
  h.top_var = "::qw_top_var_" + std::to_string(reinterpret_cast<std::uintptr_t>(&c));
  // The name comes from the context's address, which a later drawing may reuse; setting 0 clears a
  // value left under the same name, and the check button then starts off.
  call({"set", h.top_var, 0});
  // Each drawing puts the root's always-on-top state to its own switch.
  try_call({"wm", "attributes", c.root, "-topmost", 0});

  std::string head_r = new_path(h.head, "headr");
  create("frame", head_r, {{"bg", BG}});
  call({"pack", head_r, "-side", "right", "-anchor", "n"});
  h.pin_btn = new_path(head_r, "pin");
  // The button and top_on share this variable, so the switch's state has no second copy to keep in
  // step. The click goes through the table of bindings rather than calling toggle_top here.
  create("checkbutton", h.pin_btn,
         {{"text", i18n::t("置顶")}, {"variable", h.top_var}, {"command", Callback(command(c, Control::pin_switch))},
          {"bg", BG}, {"fg", MUTED}, {"activebackground", BG}, {"activeforeground", INK},
          {"selectcolor", CARD}, {"font", font(9)}, {"bd", 0}, {"highlightthickness", 0}, {"cursor", "hand2"}});
  call({"pack", h.pin_btn, "-anchor", "e"});
  std::string dev_row = new_path(head_r, "devrow");
  create("frame", dev_row, {{"bg", BG}});
  call({"pack", dev_row, "-anchor", "e", "-pady", two(px(1), 0)});
  h.dev_lbl = new_path(dev_row, "dev");
  // The starting text, shown until update_dev_label first writes a state.
  create("label", h.dev_lbl, {{"text", i18n::t("等待手机连接")}, {"bg", BG}, {"fg", "#9AA8B6"}, {"font", font(9)}});
  call({"pack", h.dev_lbl, "-side", "left"});
  h.dev_btn = mkbtn(dev_row, {{"text", i18n::t("切换更多")}, {"command", Callback(command(c, Control::device_button))},
                              {"bd", 0}, {"relief", "flat"}, {"bg", BG}, {"fg", BLUE},
                              {"activebackground", BG}, {"activeforeground", BLUE}, {"font", font(9)},
                              {"cursor", "hand2"}, {"padx", px(3)}, {"pady", 0}, {"highlightthickness", 0}});
  call({"pack", h.dev_btn->path(), "-side", "left", "-padx", two(px(5), 0)});
  // A long tag line takes a second line rather than squeeze the phone row beside it.
  wrap_in_row(tag, h.head, {h.logo, head_r}, px(10) + px(6));
  // The new label holds only its starting text. Keeping the previous drawing's record would make
  // an unchanged phone state look already shown, and the label would never be written.
  h.dev_shown.reset();
}

}  // namespace meridoka::window
