// What the window's controls do. Every button, key, menu entry, tray entry and timer of a
// drawing is a Control; bindings.cpp says in one table which operation each one calls, and the
// panels' build code takes its commands from there (command, on_event, on_row).
#pragma once

#include <functional>
#include <string>

#include "desktop/window/context.h"

namespace meridoka::window {

enum class Control {
  // title bar
  menu_button, minimise_button, close_button, title_press, title_drag, title_release,
  // main menu
  menu_settings, menu_about, menu_check_update, menu_language,
  // header
  pin_switch, device_button,
  // QR card
  qr_fold_bar, qr_double_click, bluetooth_button,
  // status row
  backup_code_click,
  // send header
  add_files_button, add_folder_button, clear_button, sent_history_button,
  // drop area
  drop_area_click, drop_area_enter, drop_area_leave,
  // send list rows
  send_row_click, send_row_close,
  // text bar
  text_enter, text_paste_or_cut, text_focus_in, text_focus_out, send_button,
  // inbox
  inbox_fold, inbox_delete_all, received_history_button, inbox_row_click, inbox_row_delete,
  // bottom bar
  open_folder_button, quit_button,
  // window manager and tray icon
  window_close_request, window_unmap, tray_open, tray_quit,
  // timers
  refresh_first_pass, tray_pump_start, drop_pump_start, drop_rearm, bring_front_soon,
  taskbar_entry, start_minimised, start_about, start_quit,
};

// What set off a control: the event, the row (row lists) and the entry's value (a language code).
struct Trigger {
  Event* event = nullptr;
  int row = -1;
  std::string arg;
};

// Runs the operation of control k.
void run(WindowContext& c, Control k, const Trigger& t = {});

// The same as a button's or a timer's command, an event handler and a row list's callback.
std::function<void()> command(WindowContext& c, Control k, std::string arg = {});
std::function<void(Event&)> on_event(WindowContext& c, Control k);
std::function<void(int)> on_row(WindowContext& c, Control k);

}  // namespace meridoka::window
