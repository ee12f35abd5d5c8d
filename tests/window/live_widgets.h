// A small stand-in of the main window for the live view's tests and benchmark: the widgets the
// live operations touch (QR card, status row, device label, drop area with the send list, inbox
// head and list with the lamp), made in a toplevel, and a window context over them with every
// live operation filled in.
#pragma once

#include <memory>
#include <string>

#include "backend/phones/pairing.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/context.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/panels.h"
#include "tests/support/fake_actions.h"
#include "tests/support/test_view.h"

namespace meridoka::testing {

// Builds the widgets of the live view under top and fills c's operations.
inline void build_live_window(window::WindowContext& c, const std::string& top) {
  using namespace toolkit;
  // Every path below is built by appending to a parent's path, and Tk refuses a widget whose
  // parent doesn't exist yet, so each frame is created before its children. Destroying top also
  // takes the whole tree with it, while the context still holds the path strings.
  c.root = top;
  c.status.code = phones::current_code();
  create("frame", top + ".card", {{"bg", CARD}, {"highlightthickness", 1}, {"highlightbackground", LINE}});
  // With no -side given, pack stacks from the top in call order: card, status row, device label,
  // send count, drop area, inbox head. Moving one of these calls moves its row.
  call({"pack", top + ".card", "-fill", "x"});
  c.qr_card.qr_holder = top + ".card.holder";
  create("frame", c.qr_card.qr_holder, {{"bg", CARD}, {"width", 200}, {"height", 80}});
  call({"pack", c.qr_card.qr_holder, "-fill", "x"});
  c.qr_card.qr_bar = top + ".card.bar";
  create("label", c.qr_card.qr_bar, {{"text", "收起二维码和蓝牙 ▴"}, {"bg", CARD}, {"fg", BLUE}});
  call({"pack", c.qr_card.qr_bar});
  c.status.stat = top + ".stat";
  create("frame", c.status.stat, {{"bg", BG}});
  call({"pack", c.status.stat, "-fill", "x"});
  c.status.dot = c.status.stat + ".dot";
  create("canvas", c.status.dot, {{"width", px(9)}, {"height", px(9)}, {"bg", BG}, {"highlightthickness", 0}});
  // The canvas answers create with the new item's number as text. It is kept as an integer because
  // the oval can only be recoloured later through that number.
  c.status.dot_id = to_int(eval({c.status.dot, "create", "oval", 0, 0, px(9), px(9), "-fill", "#C7D0DA", "-outline", ""}));
  c.status.stat_lbl = c.status.stat + ".lbl";
  create("label", c.status.stat_lbl, {{"text", "等待手机扫码连接…"}, {"bg", BG}, {"fg", MUTED}, {"justify", "left"}});
  c.status.code_lbl = c.status.stat + ".code";
  create("label", c.status.code_lbl, {{"text", "备用码 ›"}, {"bg", BG}, {"fg", "#9AA8B6"}});
  // One grid call with three widgets puts them side by side in one row. The status frame itself is
  // packed into top, which is fine since the two managers never share a parent here.
  call({"grid", c.status.dot, c.status.stat_lbl, c.status.code_lbl});
  c.header.dev_lbl = top + ".dev";
  create("label", c.header.dev_lbl, {{"text", "等待手机连接"}, {"bg", BG}, {"fg", "#9AA8B6"}});
  call({"pack", c.header.dev_lbl, "-anchor", "e"});
  c.send_area.out_cnt = top + ".outcnt";
  create("label", c.send_area.out_cnt, {{"text", ""}, {"bg", BG}, {"fg", MUTED}});
  // Packed even though its text is empty, so a check for a geometry manager finds it from the
  // start; only the text tells whether there is a count.
  call({"pack", c.send_area.out_cnt, "-anchor", "w"});
  c.send_area.drop = top + ".drop";
  create("frame", c.send_area.drop, {{"bg", CARD}});
  call({"pack", c.send_area.drop, "-fill", "x"});
  c.send_area.drop_inner = c.send_area.drop + ".inner";
  create("frame", c.send_area.drop_inner, {{"bg", CARD}});
  call({"pack", c.send_area.drop_inner, "-fill", "x", "-padx", 8, "-pady", 8});
  c.send_area.drop_title = c.send_area.drop_inner + ".title";
  create("label", c.send_area.drop_title, {{"text", "把文件拖到这里，或点击选择文件"}, {"bg", CARD}, {"fg", "#8C9AA8"}});
  call({"pack", c.send_area.drop_title, "-anchor", "w"});
  // One parameter set serves both the send list and the inbox list: five rows at most, and click
  // and close handlers that do nothing, so a click on a row has no effect outside the list.
  RowList::Params lists;
  lists.bg = std::string(CARD);
  lists.max_rows = 5;
  lists.on_click = [](int) {};
  lists.on_close = [](int) {};
  c.send_area.out_rows = RowList::create(c.send_area.drop_inner, lists);
  // The same outer frame as in out_rows, kept as a plain path. It isn't packed here, and neither
  // is drop_sub below, so both start without a manager and a test can see when a live operation
  // shows them.
  c.send_area.out_row = c.send_area.out_rows->outer;
  c.send_area.drop_sub = c.send_area.drop_inner + ".sub";
  create("label", c.send_area.drop_sub, {{"text", ""}, {"bg", CARD}, {"fg", "#9AA8B6"}});
  c.inbox.in_head = top + ".inhead";
  create("frame", c.inbox.in_head, {{"bg", BG}});
  call({"pack", c.inbox.in_head, "-fill", "x"});
  c.inbox.in_arrow = c.inbox.in_head + ".arrow";
  create("label", c.inbox.in_arrow, {{"text", "▸"}, {"bg", BG}, {"fg", MUTED}});
  c.inbox.in_title = c.inbox.in_head + ".title";
  create("label", c.inbox.in_title, {{"text", "来自手机"}, {"bg", BG}, {"fg", INK}});
  call({"pack", c.inbox.in_arrow, c.inbox.in_title, "-side", "left"});
  c.inbox.bulb = c.inbox.in_head + ".bulb";
  create("canvas", c.inbox.bulb, {{"width", px(10)}, {"height", px(13)}, {"bg", BG}, {"highlightthickness", 0}, {"bd", 0}});
  // All four lamp parts start in the background colour and so can't be seen until they are
  // refilled. The array order is fixed: oval, rectangle, long line, short line. The rectangle
  // starts at px(7), above the oval's lower edge at px(8), so the two shapes join without a gap.
  c.inbox.bulb_parts[0] = to_int(eval({c.inbox.bulb, "create", "oval", px(1), 0, px(9), px(8), "-fill", BG, "-outline", ""}));
  c.inbox.bulb_parts[1] = to_int(eval({c.inbox.bulb, "create", "rectangle", px(3), px(7), px(7), px(9), "-fill", BG, "-outline", ""}));
  c.inbox.bulb_parts[2] = to_int(eval({c.inbox.bulb, "create", "line", px(3), px(10), px(7), px(10), "-fill", BG, "-width", px(1)}));
  c.inbox.bulb_parts[3] = to_int(eval({c.inbox.bulb, "create", "line", px(4), px(12), px(6), px(12), "-fill", BG, "-width", px(1)}));
  c.inbox.in_cnt = c.inbox.in_head + ".cnt";
  create("label", c.inbox.in_cnt, {{"text", ""}, {"bg", BG}, {"fg", MUTED}});
  call({"pack", c.inbox.in_cnt, "-side", "right"});
  // Created but not placed, like the lamp canvas above: the head starts with just the arrow, title
  // and count showing.
  c.inbox.in_del_all = std::make_shared<NativeButton>(c.inbox.in_head, Options{{"text", "全部删除"}});
  c.inbox.in_wrap = top + ".inwrap";
  create("frame", c.inbox.in_wrap, {{"bg", CARD}});
  c.inbox.in_rows = RowList::create(c.inbox.in_wrap, lists);
  // The list is packed inside in_wrap, but in_wrap itself has no manager yet, so the inbox starts
  // folded, matching the ▸ arrow. Packing in_wrap alone is enough to reveal the rows.
  call({"pack", c.inbox.in_rows->outer, "-fill", "both", "-expand", 1});
  (void)give_fake_actions(c);
  // The drop area's drawing needs the real canvas, which this stand-in lacks.
  auto& view = view_of(c);
  // Assigned after give_fake_actions so that these empty handlers are the ones left in place.
  view.on_draw_drop = [] {};
  view.on_layout_drop = [] {};
  view.on_window_fit = [](int) {};  // the stand-in is no main window whose height could be fitted
}

}  // namespace meridoka::testing
