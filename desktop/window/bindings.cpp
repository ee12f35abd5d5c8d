// The window's one table of bindings: which control calls which operation.
#include "desktop/window/bindings.h"

#include "desktop/window/panels.h"

namespace meridoka::window {

void run(WindowContext& c, Control k, const Trigger& t) {
  Event none;
  Event& e = t.event ? *t.event : none;
  switch (k) {
    // title bar (title_bar.cpp)
    case Control::menu_button:             return open_menu(c);
    case Control::minimise_button:         return hide_to_tray_soon(c);
    case Control::close_button:            return c.actions().confirm_quit();
    case Control::title_press:             return tb_press(c.title_bar, c.root, e);
    case Control::title_drag:              return tb_drag(c.title_bar, c.root, e);
    case Control::title_release:           return tb_release(c, e);
    // main menu (title_bar.cpp)
    case Control::menu_settings:           return c.actions().settings_dialog();
    case Control::menu_about:              return c.actions().about_dialog();
    case Control::menu_check_update:       return c.actions().check_update();
    case Control::menu_language:           return c.actions().pick_lang(t.arg);
    // header (header.cpp)
    case Control::pin_switch:              return toggle_top(c.header, c.root);
    case Control::device_button:           return c.actions().dev_picker();
    // QR card (qr_card.cpp)
    case Control::qr_fold_bar:             return toggle_qr(c);
    case Control::qr_double_click:         return copy_link(c);
    case Control::bluetooth_button:        return c.actions().bt_menu();
    // status row (status_row.cpp)
    case Control::backup_code_click:       return toggle_code(c.status);
    // send header (send_header.cpp)
    case Control::add_files_button:        return add_files(c);
    case Control::add_folder_button:       return add_folder(c);
    case Control::clear_button:            return clear_out(c);
    case Control::sent_history_button:     return c.actions().open_history("sent");
    // drop area (drop_area.cpp)
    case Control::drop_area_click:         return add_files(c);
    case Control::drop_area_enter:         return on_drop_enter(c);
    case Control::drop_area_leave:         return on_drop_leave(c);
    // send list rows (drop_area.cpp)
    case Control::send_row_click:          return _out_click(c, t.row);
    case Control::send_row_close:          return _out_close(c, t.row);
    // text bar (text_bar.cpp): Return and keypad Enter send, a paste or cut keeps the caret seen
    case Control::text_enter:              return _enter_key(c, e);
    case Control::text_paste_or_cut:       c.after(1, [&c] { _keep_caret(c.text_bar); }); return;
    case Control::text_focus_in:           return ph_hide(c.text_bar);
    case Control::text_focus_out:          return ph_show(c.text_bar);
    case Control::send_button:             return send_text(c);
    // inbox (inbox.cpp)
    case Control::inbox_fold:              return toggle_inbox(c);
    case Control::inbox_delete_all:        return _inbox_del_all(c);
    case Control::received_history_button: return c.actions().open_history("recv");
    case Control::inbox_row_click:         return _inbox_click(c, t.row);
    case Control::inbox_row_delete:        return _inbox_del(c, t.row);
    // bottom bar (bottom_bar.cpp)
    case Control::open_folder_button:      return open_folder(c);
    case Control::quit_button:             return c.actions().confirm_quit();
    // window manager and tray icon (tray_wiring.cpp); the icon's menu entries run on the Tk
    // thread and only queue their word in tray_q: pump_tray, a timer, calls restore_from_tray
    // and confirm_quit, never inside the menu's own callback
    case Control::window_close_request:    return c.actions().confirm_quit();
    case Control::window_unmap:            return on_unmap(c, e);
    case Control::tray_open:               return c.tray_q.put("open");
    case Control::tray_quit:               return c.tray_q.put("quit");
    // timers: the refresh pass comes again every REFRESH_MS, the tray and drop pumps every
    // 120 ms, each scheduling its own next round
    case Control::refresh_first_pass:      return c.view().tick(c);
    case Control::tray_pump_start:         return pump_tray(c);
    case Control::drop_pump_start:         return pump_drops(c);
    case Control::drop_rearm:              return rearm_drop(c);            // 300, 900, 1800 ms
    case Control::bring_front_soon:        return bring_front(c);           // 150 ms
    case Control::taskbar_entry:           return _show_in_taskbar(c);      // 60 ms
    case Control::start_minimised:         if (!c.asked_to_show) hide_to_tray(c); return;  // 900 ms
    case Control::start_about:             return c.actions().about_dialog(); // 1200 ms
    case Control::start_quit:              return c.actions().confirm_quit(); // 1200 ms
  }
}

// Each command holds its drawing while it runs (DrawingRef).
std::function<void()> command(WindowContext& c, Control k, std::string arg) {
  return [d = DrawingRef(c), k, arg = std::move(arg)] {
    d.with([&](WindowContext& self) { run(self, k, Trigger{nullptr, -1, arg}); });
  };
}

std::function<void(Event&)> on_event(WindowContext& c, Control k) {
  return [d = DrawingRef(c), k](Event& e) { d.with([&](WindowContext& self) { run(self, k, Trigger{&e, -1, {}}); }); };
}

std::function<void(int)> on_row(WindowContext& c, Control k) {
  return [d = DrawingRef(c), k](int row) { d.with([&](WindowContext& self) { run(self, k, Trigger{nullptr, row, {}}); }); };
}

}  // namespace meridoka::window
