// The builder's steps and the panels' operations, one file per panel (internal to
// desktop/window). Each step makes its panel's widgets and state in the context and takes their
// commands from the table of bindings (bindings.h).
// The title bar, the header, the QR card, the status row, the text bar and the bottom bar
// declare their structs, build steps and operations in headers of their own (title_bar.h,
// header.h, qr_card.h, status_row.h, text_bar.h, bottom_bar.h), which context.h includes.
#pragma once

#include "desktop/window/chrome.h"
#include "desktop/window/context.h"
#include "desktop/window/drops.h"
#include "desktop/window/hooks.h"
#include "desktop/window/live_ops.h"

namespace meridoka::window {

// ---- the drop area (drop_area.cpp) ----
// The idle or lit box behind the drop area's content, and the canvas sized to that content
// (reached through the drawing's view: LiveView::draw_drop and layout_drop).
void draw_drop(WindowContext& c);
void layout_drop(WindowContext& c);
// The pointer is over the drop area.
bool _in_drop_area(WindowContext& c);
// The highlight on, and off once the pointer is outside.
void on_drop_enter(WindowContext& c);
void on_drop_leave(WindowContext& c);

// ---- the inbox (inbox.cpp) ----
void bulb_paint(WindowContext& c, const std::string& color);
// Shows the inbox folded or unfolded as in_fold says; toggle_inbox is the user's fold.
void apply_inbox_fold(WindowContext& c);
void toggle_inbox(WindowContext& c);

// ---- the tray (tray_wiring.cpp) ----
// The root iconified: to the tray instead.
void on_unmap(WindowContext& c, Event& e);
// Serves the tray icon's requests ("open", "quit") every 120 ms.
void pump_tray(WindowContext& c);

// ---- the builder (paint_window.cpp) ----
// Shows, raises and focuses the window.
void bring_front(WindowContext& c);

void build_window_icon(WindowContext& c);     // window_icon.cpp
void build_send_header(WindowContext& c);     // send_header.cpp
void build_drop_canvas(WindowContext& c);     // drop_area.cpp
void build_drop_content(WindowContext& c);    // drop_area.cpp
void build_inbox(WindowContext& c);           // inbox.cpp
void build_inbox_bindings(WindowContext& c);  // inbox.cpp
void start_hook(WindowContext& c);            // tray_wiring.cpp
void build_tray_and_loops(WindowContext& c, const WindowHost& host);  // tray_wiring.cpp
void hide_switched_off(WindowContext& c);     // tray_wiring.cpp

// The window title: the product name, " · " and the computer's name.
std::string window_title();

// A two-number option value such as a padding of (left, right).
toolkit::Obj two(int a, int b);
// Runs fn, writing a line with a short stack to app.log when it throws; for event handlers.
void guarded(const char* what, const std::function<void()>& fn) noexcept;

}  // namespace meridoka::window
