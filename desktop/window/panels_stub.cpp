/*
 * Supplies do-nothing bodies for the steps that build the window's panels: each takes the context
 * and returns at once, so no widget is made and no field of the context is filled by calling them.
 */
#include "desktop/window/panels.h"
namespace meridoka::window {
void install_panel_defaults(WindowContext&) {}
void build_window_icon(WindowContext&) {}
void make_borderless(WindowContext&) {}
void build_title_bar(WindowContext&) {}
void build_header(WindowContext&) {}
void build_qr_card(WindowContext&) {}
void build_status_row(WindowContext&) {}
void build_send_header(WindowContext&) {}
void build_drop_canvas(WindowContext&) {}
void build_text_bar(WindowContext&) {}
void build_drop_content(WindowContext&) {}
void build_inbox(WindowContext&) {}
void build_inbox_bindings(WindowContext&) {}
void build_bottom_bar(WindowContext&) {}
void start_hook(WindowContext&) {}
void build_tray_and_loops(WindowContext&) {}
void hide_switched_off(WindowContext&) {}
}  // namespace meridoka::window
