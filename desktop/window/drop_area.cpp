// The drop area: the rounded box under the send header that is the visible target of file drops,
// a large click target for the file dialog, and the frame of the send list; its drop-target
// registration and the drop pump that turns queued drops into sends.
#include <algorithm>
#include <memory>
#include <string>

#include "base/app_log.h"
#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

bool _in_drop_area(WindowContext& c) {
  try {
    long long px_ = winfo_int("pointerx", c.send_area.drop), py_ = winfo_int("pointery", c.send_area.drop);
    long long x = winfo_int("rootx", c.send_area.drop), y = winfo_int("rooty", c.send_area.drop);
    return px_ >= x && py_ >= y && px_ < x + winfo_int("width", c.send_area.drop) && py_ < y + winfo_int("height", c.send_area.drop);
  } catch (...) {
    return false;
  }
}

// The highlight keeps its two reasons apart: the pointer (these two) and a drag (the pump).
void on_drop_enter(WindowContext& c) {
  c.send_area.drop_hot.pointer = true;
  c.view().draw_drop(c);
}

void on_drop_leave(WindowContext& c) {
  if (_in_drop_area(c)) return;
  c.send_area.drop_hot.pointer = false;
  c.view().draw_drop(c);
}

void draw_drop(WindowContext& c) {
  long long w = winfo_int("width", c.send_area.drop);
  if (w <= 1) w = px(420);
  call({c.send_area.drop, "delete", "bg"});
  bool hot = c.send_area.drop_hot.v();
  std::string outline = hot ? std::string(TEAL) : (c.send_area.drop_n > 0 ? "#C3D2DE" : "#D5DDE6");
  round_rect(c.send_area.drop, 1, 1, static_cast<double>(w - 1), static_cast<double>(c.send_area.drop_h - 1), px(8),
             {{"outline", outline}, {"width", hot ? 2 : 1}, {"fill", hot ? "#FBFDFE" : std::string(CARD)},
              {"tags", "bg"}});
  call({c.send_area.drop, "lower", "bg"});
  if (c.send_area.drop_n == 0 && !c.elevated) configure(c.send_area.drop_title, {{"fg", hot ? std::string(TEAL) : "#8C9AA8"}});
}

void layout_drop(WindowContext& c) {
  if (c.send_area._layout_busy) return;
  c.send_area._layout_busy = true;
  try {
    long long cw = winfo_int("width", c.send_area.drop);
    long long w = cw <= 1 ? px(420) : std::max<long long>(px(140), cw - px(28));
    // The title and the hint line wrap to the frame's width instead of running past its right edge.
    for (const std::string& l : {c.send_area.drop_title, c.send_area.drop_sub}) {
      long long inset = 2 * (to_int(eval({"winfo", "pixels", l, cget(l, "bd")})) +
                             to_int(eval({"winfo", "pixels", l, cget(l, "padx")})) +
                             to_int(eval({"winfo", "pixels", l, cget(l, "highlightthickness")})));
      long long wrap = std::max<long long>(1, w - inset);
      if (to_int(eval({l, "cget", "-wraplength"})) != wrap) configure(l, {{"wraplength", wrap}, {"justify", "left"}});
    }
    call({"update", "idletasks"});
    int need = std::max<int>(px(58), static_cast<int>(winfo_int("reqheight", c.send_area.drop_inner)) + px(24));
    if (std::abs(need - c.send_area.drop_h) > 1) {
      c.send_area.drop_h = need;
      configure(c.send_area.drop, {{"height", need}});
    }
    call({c.send_area.drop, "coords", c.send_area.drop_win, px(14), px(13)});
    call({c.send_area.drop, "itemconfigure", c.send_area.drop_win, "-width", w});
    c.view().draw_drop(c);
  } catch (...) {
    c.send_area._layout_busy = false;
    throw;
  }
  c.send_area._layout_busy = false;
}

void build_drop_canvas(WindowContext& c) {
  c.send_area.drop = new_path(c.body, "drop");
  create("canvas", c.send_area.drop, {{"height", px(62)}, {"bg", BG}, {"highlightthickness", 0}, {"cursor", "hand2"}});
  call({"pack", c.send_area.drop, "-fill", "x", "-pady", two(0, px(6))});
  c.send_area.drop_inner = new_path(c.send_area.drop, "inner");
  create("frame", c.send_area.drop_inner, {{"bg", CARD}});
  c.send_area.drop_win = to_int(eval({c.send_area.drop, "create", "window", px(14), px(13), "-window", c.send_area.drop_inner, "-anchor", "nw"}));
}

void build_drop_content(WindowContext& c) {
  c.send_area.drop_ok = false;
  c.send_area.drop_hot = {};
  c.send_area.drop_n = 0;
  c.send_area.drop_h = px(62);
  c.send_area.out_cache = Json::array();
  c.send_area.drop_title = new_path(c.send_area.drop_inner, "title");
  create("label", c.send_area.drop_title, {{"text", i18n::t("把文件拖到这里，或点击选择文件")}, {"bg", CARD}, {"fg", "#8C9AA8"},
                                 {"font", font(11)}, {"cursor", "hand2"}, {"anchor", "w"}});
  call({"pack", c.send_area.drop_title, "-anchor", "w"});
  if (c.elevated) {
    configure(c.send_area.drop_title, {{"text", i18n::t("⚠ 管理员权限无法接收拖入文件，请退出后用普通方式打开")}, {"fg", WARN}});
  }
  c.send_area.out_seq = Json::array();
  RowList::Params p;
  p.bg = std::string(CARD);
  p.max_rows = 5;
  p.on_click = on_row(c, Control::send_row_click);
  p.on_close = on_row(c, Control::send_row_close);
  c.send_area.out_rows = RowList::create(c.send_area.drop_inner, p);
  c.send_area.out_row = c.send_area.out_rows->outer;
  c.send_area.drop_sub = new_path(c.send_area.drop_inner, "sub");
  create("label", c.send_area.drop_sub, {{"text", ""}, {"bg", CARD}, {"fg", "#9AA8B6"}, {"font", font(9)}, {"anchor", "w"}});
  c.send_area._layout_busy = false;

  // The layout settles pending idle work, which must not happen while the toolkit is making a
  // window: the canvas's first <Configure> is sent from inside that, when the send list's rows
  // are mapped before the canvas exists and the canvas is made on the way to them. Settling
  // there let the canvas map its inner frame, so the frame got a window in the middle of being
  // given one and then a second one, with the rows left under the first (the next restacking
  // among the frame's children failed with BadMatch). The layout runs next instead, on a timer,
  // once for any number of reports.
  auto layout_due = std::make_shared<bool>(false);
  bind_event(c.send_area.drop, "<Configure>", [&c, layout_due](Event&) {
    if (*layout_due) return;
    *layout_due = true;
    c.after(0, [&c, layout_due] {
      *layout_due = false;
      c.view().layout_drop(c);
    });
  });
  for (const auto& w : {c.send_area.drop, c.send_area.drop_title, c.send_area.drop_sub}) {
    bind_event(w, "<Enter>", on_event(c, Control::drop_area_enter));
    bind_event(w, "<Leave>", on_event(c, Control::drop_area_leave));
    bind_event(w, "<Button-1>", on_event(c, Control::drop_area_click));
  }
  try {
    drop_set_logger(c, {});
  } catch (...) {
    base::log_caught("setting the drop logger");
  }
  if (_ole_drop_target(c)) c.send_area.drop_ok = true;
  for (int ms : {300, 900, 1800}) c.after(ms, command(c, Control::drop_rearm));
  c.view().layout_drop(c);
  c.after(120, command(c, Control::drop_pump_start));
}

}  // namespace meridoka::window
