// The QR card: the heading, the scan code that pairs a phone and fetches what waits for it, the
// round Bluetooth button beside it, and the bar that folds code and button away. A double click
// on the code copies the link.
#include <algorithm>
#include <string>

#include "backend/phones/pairing.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/row_wrap.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/panels.h"
#include "desktop/window/qr_card.h"
#include "desktop/window/scan_code.h"
#include "desktop/window/window_rules.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

// The link is fetched before the try, so the failure notice can still show it for typing by hand.
void copy_link(WindowContext& c) {
  std::string link = phones::grab_url();
  try {
    // The clear comes first because append adds to what this application already holds on the
    // clipboard.
    call({"clipboard", "clear", "-displayof", c.root});
    // The "--" ends the options, so the link is taken as data whatever it starts with.
    call({"clipboard", "append", "-displayof", c.root, "--", link});
    stat_notice(c, i18n::t("已复制手机地址：") + link, TEAL, 2600);
  } catch (...) {
    stat_notice(c, i18n::t("复制失败，地址：") + link, WARN, 2600);
  }
}

// Brings the widgets in line with qr_state.collapsed and then refits the window, since folding
// changes the height its content needs.
void apply_qr(WindowContext& c) {
  QrCard& q = c.qr_card;
  if (q.qr_state.collapsed) {
    call({"pack", "forget", q.qr_holder});
    configure(q.qr_bar, {{"text", i18n::t("显示二维码和蓝牙 ▾")}});
  } else {
    // The bar stays packed while the holder is away; without -before the holder would come back
    // below it.
    call({"pack", q.qr_holder, "-before", q.qr_bar, "-fill", "x", "-padx", px(12), "-pady", two(px(10), 0)});
    configure(q.qr_bar, {{"text", i18n::t("收起二维码和蓝牙 ▴")}});
  }
  // The row count is held to 1 through 10: an empty inbox is fitted as 1 row, 25 items as 10.
  c.view().window_fit(c, std::clamp(static_cast<int>(c.inbox.in_items.size()), 1, 10));
}

// A fold by the user: besides flipping the state it marks it as manual and clears the automatic
// flag. The state is set first because apply_qr reads it.
void toggle_qr(WindowContext& c) {
  QrCard& q = c.qr_card;
  q.qr_state.collapsed = !q.qr_state.collapsed;
  q.qr_state.manual = true;
  q.qr_state.auto_ = false;
  apply_qr(c);
}

// Builds the card unfolded: the holder is packed first and the fold bar under it, the order
// apply_qr restores later. Errors are not caught here, so a link that cannot be encoded ends the
// whole drawing and reaches the caller of paint_window.
void build_qr_card(WindowContext& c) {
  QrCard& q = c.qr_card;
  q.card = new_path(c.body, "card");
  create("frame", q.card, {{"bg", CARD}, {"highlightbackground", LINE}, {"highlightthickness", 1}});
  call({"pack", q.card, "-fill", "x", "-pady", two(px(14), 0)});
  q.qr_holder = new_path(q.card, "qrh");
  create("frame", q.qr_holder, {{"bg", CARD}});
  call({"pack", q.qr_holder, "-fill", "x", "-padx", px(12), "-pady", two(px(10), 0)});
  q.qr_row = new_path(q.qr_holder, "qrrow");
  create("frame", q.qr_row, {{"bg", CARD}});
  call({"pack", q.qr_row, "-fill", "x"});
  // Columns 0 and 2 share a uniform group and equal weight, so they stay equally wide and the code
  // in column 1 sits in the middle, though column 0 holds nothing.
  call({"grid", "columnconfigure", q.qr_row, 0, "-weight", 1, "-uniform", "qrside"});
  call({"grid", "columnconfigure", q.qr_row, 2, "-weight", 1, "-uniform", "qrside"});
  call({"grid", "rowconfigure", q.qr_row, 0, "-weight", 1});
  q.qr_mid = new_path(q.qr_row, "qrmid");
  create("frame", q.qr_mid, {{"bg", CARD}});
  call({"grid", q.qr_mid, "-row", 0, "-column", 1});
  std::string heading = new_path(q.qr_mid, "qrhead");
  create("label", heading, {{"text", i18n::t("手机扫码即可连接")}, {"bg", CARD}, {"fg", INK}, {"font", font(12, true)}});
  call({"pack", heading, "-pady", two(0, px(4))});

  // The code, encoded once per drawing from the link of this moment.
  std::string link = phones::grab_url();
  // The module count is needed before drawing, because the scale that fits the code to about
  // px(130) depends on it.
  int mods = scan_code_modules(link);
  if (mods <= 0) throw TclError("the scan link cannot be encoded");
  auto code = scan_code_png(link, qr_scale(mods, px(130)), 3);
  if (!code) throw TclError("the scan code cannot be written");
  q.qr_img = tk_photo_from_png(code->png);
  // Without a photo the card is built with no code label; qr_label then stays empty and the
  // double-click binding below is skipped.
  if (q.qr_img) {
    q.qr_label = new_path(q.qr_mid, "qrimg");
    create("label", q.qr_label, {{"image", q.qr_img->name()}, {"bg", CARD}, {"cursor", "hand2"}});
    call({"pack", q.qr_label});
  }
  q.bt = new_path(q.qr_row, "bt");
  create("frame", q.bt, {{"bg", CARD}});
  call({"grid", q.bt, "-row", 0, "-column", 2, "-sticky", "nsew"});
  c.bt_wins.menu.clear();
  RoundBtnParams rp;
  rp.command = command(c, Control::bluetooth_button);
  rp.bg = std::string(CARD);
  rp.fill = "#EAF2FA";
  rp.hover = "#DCE9F6";
  rp.fg = std::string(BLUE);
  rp.fnt = font(11, true);
  rp.h = 40;
  rp.padx_ = 24;
  q.bt_btn = make_round_btn(q.bt, i18n::t("蓝牙发送"), rp);
  // Placed at the right edge and halfway down its frame. The place manager does not make the
  // parent grow, so the column has to be given its width separately.
  call({"place", q.bt_btn->path, "-relx", 1.0, "-rely", 0.5, "-anchor", "e"});
  // The width is read back from the finished button, as it depends on the translated label and the
  // font.
  int bw = static_cast<int>(std::stod(cget(q.bt_btn->path, "width")));
  // Keeps room for the button and a px(6) gap: at a width of 110 and a px(6) of 6 the column is at
  // least 116. The uniform group makes column 0 follow.
  call({"grid", "columnconfigure", q.qr_row, 2, "-minsize", bw + px(6)});
  // The side columns are alike: a long heading wraps between them rather than push the
  // Bluetooth button past the card's edge.
  wrap_in_row(heading, q.qr_row, {}, 2 * (bw + px(6)), "center");
  q.qr_bar = new_path(q.card, "qrbar");
  create("label", q.qr_bar, {{"text", i18n::t("收起二维码和蓝牙 ▴")}, {"bg", CARD}, {"fg", BLUE},
                             {"font", font(10, true)}, {"cursor", "hand2"}});
  call({"pack", q.qr_bar, "-pady", two(px(2), px(8))});
  q.qr_state = {};
  bind_event(q.qr_bar, "<Button-1>", on_event(c, Control::qr_fold_bar));
  // Binding to an empty path would fail, so the copy gesture exists only when the code label was
  // made.
  if (!q.qr_label.empty()) {
    bind_event(q.qr_label, "<Double-Button-1>", on_event(c, Control::qr_double_click));
  }
}

}  // namespace meridoka::window
