// The inbox, "来自手机": the separator, the clickable header (fold arrow, title, new-item lamp,
// history and delete-all buttons, count) and the bordered list of what phones sent, folded at
// first.
#include <string>

#include "backend/store/prefs.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/row_wrap.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

// Recolours the lamp's canvas parts, whose ids build_inbox collected. Only -fill changes, so
// painting them in BG, the header's own colour, makes the lamp invisible again.
void bulb_paint(WindowContext& c, const std::string& color) {
  for (long long id : c.inbox.bulb_parts) try_call({c.inbox.bulb, "itemconfigure", id, "-fill", color});
}

// in_fold true means the list is unfolded. This only brings the widgets in line with the flag, so
// a caller changes in_fold first, as toggle_inbox does.
void apply_inbox_fold(WindowContext& c) {
  // With mod_recv off the list stays unpacked whatever in_fold says, and the arrow, the lamp and
  // the window's height are left alone.
  if (!c.mod_recv) {
    call({"pack", "forget", c.inbox.in_wrap});
    return;
  }
  if (c.inbox.in_fold) {
    // -after puts the list directly under its header; a plain pack would append it behind whatever
    // else the body has packed.
    call({"pack", c.inbox.in_wrap, "-fill", "x", "-after", c.inbox.in_head});
    configure(c.inbox.in_arrow, {{"text", "▾"}, {"fg", BLUE}});
  } else {
    call({"pack", "forget", c.inbox.in_wrap});
    configure(c.inbox.in_arrow, {{"text", "▸"}, {"fg", MUTED}});
  }
  // Folding and unfolding both stop the lamp. The delete-all button depends on in_fold and is
  // synced before the fit, so that the fit sees the header with its buttons settled.
  bulb_stop(c);
  _sync_del_all(c);
  // The full item count goes in: 12 items pass 12, where render_inbox passes at most 5. The fit
  // holds the rows to its own limit.
  c.view().window_fit(c, static_cast<int>(c.inbox.in_items.size()));
}

void toggle_inbox(WindowContext& c) {
  c.inbox.in_fold = !c.inbox.in_fold;
  // Unfolding the list folds the QR card to make room, unless it is already collapsed or its
  // manual flag is set. Folding the list again does not reopen the card here.
  if (c.inbox.in_fold && !c.qr_card.qr_state.collapsed && !c.qr_card.qr_state.manual) {
    c.qr_card.qr_state.collapsed = true;
    apply_qr(c);
  }
  apply_inbox_fold(c);
}

void build_inbox(WindowContext& c) {
  c.inbox.sep_in = new_path(c.body, "sepin");
  create("frame", c.inbox.sep_in, {{"bg", LINE}, {"height", 1}});
  call({"pack", c.inbox.sep_in, "-fill", "x", "-pady", two(px(8), 0)});
  c.inbox.in_head = new_path(c.body, "inhead");
  create("frame", c.inbox.in_head, {{"bg", BG}, {"cursor", "hand2"}});
  call({"pack", c.inbox.in_head, "-fill", "x", "-pady", two(px(9), px(5))});
  // Starts folded: the arrow below is drawn as "▸" and in_wrap is created further down without
  // being packed, which is the state apply_inbox_fold would leave for false.
  c.inbox.in_fold = false;
  c.inbox.in_arrow = new_path(c.inbox.in_head, "arrow");
  create("label", c.inbox.in_arrow, {{"text", "▸"}, {"bg", BG}, {"fg", MUTED}, {"font", font(9, true)}, {"cursor", "hand2"}});
  call({"pack", c.inbox.in_arrow, "-side", "left", "-padx", two(0, px(4))});
  c.inbox.in_title = new_path(c.inbox.in_head, "title");
  create("label", c.inbox.in_title, {{"text", i18n::t("来自手机")}, {"bg", BG}, {"fg", INK}, {"font", font(11, true)},
                               {"cursor", "hand2"}});
  call({"pack", c.inbox.in_title, "-side", "left"});
  c.BULB_ON = "#22C55E";
  c.inbox.bulb = new_path(c.inbox.in_head, "bulb");
  create("canvas", c.inbox.bulb, {{"width", px(10)}, {"height", px(13)}, {"bg", BG}, {"highlightthickness", 0}, {"bd", 0},
                            {"cursor", "hand2"}});
  auto item = [&c](std::initializer_list<Word> words) { return to_int(eval(words)); };
  // The parts are drawn in BG, so the lamp exists but cannot be seen until bulb_paint gives it a
  // colour. Their ids are kept because bulb_paint addresses each part by id.
  c.inbox.bulb_parts = {
      item({c.inbox.bulb, "create", "oval", px(1), 0, px(9), px(8), "-fill", BG, "-outline", ""}),
      item({c.inbox.bulb, "create", "rectangle", px(3), px(7), px(7), px(9), "-fill", BG, "-outline", ""}),
      item({c.inbox.bulb, "create", "line", px(3), px(10), px(7), px(10), "-fill", BG, "-width", px(1)}),
      item({c.inbox.bulb, "create", "line", px(4), px(12), px(6), px(12), "-fill", BG, "-width", px(1)}),
  };
  // A fresh state for each drawing makes hand_off_new only note the entries it first meets, so a
  // redraw does not light the lamp for old arrivals.
  c.inbox.bulb_state = {};
  c.inbox.in_cnt = new_path(c.inbox.in_head, "cnt");
  create("label", c.inbox.in_cnt, {{"text", ""}, {"bg", BG}, {"fg", MUTED}, {"font", font(9)}, {"cursor", "hand2"}});
  call({"pack", c.inbox.in_cnt, "-side", "right"});
  // Made but not packed: _sync_del_all shows it once the list is unfolded and holds something
  // finished.
  c.inbox.in_del_all = mkbtn(c.inbox.in_head, {{"text", i18n::t("全部删除")}, {"command", Callback(command(c, Control::inbox_delete_all))},
                                   {"bd", 0}, {"relief", "flat"}, {"bg", BG}, {"fg", "#B4552D"},
                                   {"activebackground", BG}, {"activeforeground", "#8E3F1E"}, {"font", font(9, true)},
                                   {"cursor", "hand2"}, {"padx", px(8)}, {"pady", px(1)},
                                   {"highlightbackground", LINE}, {"highlightthickness", 1}});
  c.inbox.recv_hist_btn = mkbtn(c.inbox.in_head, {{"text", i18n::t("已收到")}, {"command", Callback(command(c, Control::received_history_button))},
                                      {"bd", 0}, {"relief", "flat"}, {"bg", BG}, {"fg", BLUE},
                                      {"activebackground", BG}, {"activeforeground", BLUE}, {"font", font(9, true)},
                                      {"cursor", "hand2"}, {"padx", px(8)}, {"pady", px(1)},
                                      {"highlightbackground", LINE}, {"highlightthickness", 1}});
  c.inbox.recv_hist_on = false;
  try {
    c.inbox.recv_hist_on = store::rec_enabled("recv");
  } catch (...) {
    // If the setting cannot be read, the history counts as on and its button is shown.
    c.inbox.recv_hist_on = true;
  }
  if (c.inbox.recv_hist_on) call({"pack", c.inbox.recv_hist_btn->path(), "-side", "right", "-padx", two(0, px(10))});
  // Packed before the buttons, the count would keep its width and squeeze them; it takes a second
  // line instead when the title, the lamp, the buttons and the count do not fit on one.
  wrap_in_row(c.inbox.in_cnt, c.inbox.in_head,
              {c.inbox.in_arrow, c.inbox.in_title, c.inbox.bulb, c.inbox.in_del_all->path(), c.inbox.recv_hist_btn->path()},
              0, "right");
  // Must match the button's unpacked state: _sync_del_all returns early when the wanted state
  // equals this flag, so a wrong value would leave the button hidden or shown by mistake.
  c.inbox.in_del_show = false;
  c.inbox.in_wrap = new_path(c.body, "inwrap");
  create("frame", c.inbox.in_wrap, {{"bg", CARD}, {"highlightbackground", LINE}, {"highlightthickness", 1}});
  c.inbox.in_items = Json::array();
  c.risk_q = {};
  RowList::Params p;
  p.bg = std::string(CARD);
  // The same limit of five that render_inbox applies to the row count it passes.
  p.max_rows = 5;
  p.on_click = on_row(c, Control::inbox_row_click);
  p.gap = 5;
  p.on_close = on_row(c, Control::inbox_row_delete);
  p.close_tip = i18n::t("删除文件");
  c.inbox.in_rows = RowList::create(c.inbox.in_wrap, p);
  // The rows are packed inside in_wrap at once, but appear only when in_wrap itself is packed by
  // an unfold.
  call({"pack", c.inbox.in_rows->outer, "-fill", "both", "-expand", 1, "-padx", px(4), "-pady", px(5)});
}

void build_inbox_bindings(WindowContext& c) {
  // Tk does not pass a click on a label or canvas up to its parent frame, so each part of the
  // header needs the binding itself. The two buttons are left out, as they have their own
  // commands.
  for (const auto& w : {c.inbox.in_head, c.inbox.in_title, c.inbox.in_arrow, c.inbox.in_cnt, c.inbox.bulb}) {
    bind_event(w, "<Button-1>", on_event(c, Control::inbox_fold));
  }
  // The hover handlers hold c by reference, so the drawing has to outlive its title label.
  bind_event(c.inbox.in_title, "<Enter>", [&c](Event&) { configure(c.inbox.in_title, {{"fg", BLUE}}); });
  bind_event(c.inbox.in_title, "<Leave>", [&c](Event&) { configure(c.inbox.in_title, {{"fg", INK}}); });
}

}  // namespace meridoka::window
