// The builder's steps, one file per panel (internal to desktop/window). Each step makes its
// panel's widgets and state in the context and binds them to the context's operations.
#pragma once

#include "desktop/window/context.h"

namespace meridoka::window {

// Working defaults of the slots whose first body lives with a panel (the copy of the scan
// link, the text bar's keys and placeholder, the drop area's drawing, the tray pump...). Runs
// before the chrome, live and drop operations are filled, so that those replace them.
void install_panel_defaults(WindowContext& c);

void build_window_icon(WindowContext& c);     // window_icon.cpp
void make_borderless(WindowContext& c);       // title_bar.cpp
void build_title_bar(WindowContext& c);       // title_bar.cpp
void build_header(WindowContext& c);          // header.cpp
void build_qr_card(WindowContext& c);         // qr_card.cpp
void build_status_row(WindowContext& c);      // status_row.cpp
void build_send_header(WindowContext& c);     // send_header.cpp
void build_drop_canvas(WindowContext& c);     // drop_area.cpp
void build_text_bar(WindowContext& c);        // text_bar.cpp
void build_drop_content(WindowContext& c);    // drop_area.cpp
void build_inbox(WindowContext& c);           // inbox.cpp
void build_inbox_bindings(WindowContext& c);  // inbox.cpp
void build_bottom_bar(WindowContext& c);      // bottom_bar.cpp
void start_hook(WindowContext& c);            // tray_wiring.cpp
void build_tray_and_loops(WindowContext& c);  // tray_wiring.cpp
void hide_switched_off(WindowContext& c);     // tray_wiring.cpp

// The window title: the product name, " · " and the computer's name.
std::string window_title();

// Writes a notice into the status row that the refresh pass leaves alone while it holds; its
// colour goes back to MUTED after recolour_ms unless the text has changed meanwhile.
void stat_notice(WindowContext& c, const std::string& text, std::string_view color, int recolour_ms);

// Takes the backup code in force into the drawing and, while the code is shown, into the status
// row (the code is renewed when too many wrong codes were tried); status_row.cpp, called by
// every refresh pass.
void sync_code(WindowContext& c);

// A two-number option value such as a padding of (left, right).
toolkit::Obj two(int a, int b);
// Runs fn, writing a line with a short stack to app.log when it throws; for event handlers.
void guarded(const char* what, const std::function<void()>& fn) noexcept;

}  // namespace meridoka::window
