// The title bar of the borderless main window (title_bar.cpp): its widgets, the drag that moves
// the window by it, the menu button's tooltip, and its operations. The end of a drag (docking at
// a screen edge) is the chrome's (chrome.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "desktop/toolkit/titlebar_theme.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::window {

struct WindowContext;

// The title bar: the frame and the line under it, the menu button, the title, the close and
// minimise buttons, a drag under way, and the tooltip of the menu button.
struct TitleBar {
  std::string tb, sep_line, menu_btn, title_lbl, btn_close, btn_min;
  // Where the pointer took the window (its offset from the window's corner), and whether the
  // window has moved since.
  struct { int x = 0, y = 0; bool moved = false; } _move;
  // The tooltip shown by attach_tip (its window), and its pending show timer.
  struct { std::string w; std::optional<std::uint64_t> job; } _tip;
};

// Takes the window's frame away (the title bar stands in for it).
void make_borderless(WindowContext& c);
// Makes the bar at the top of the root and binds its buttons and drag through the table of
// bindings.
void build_title_bar(WindowContext& c);
// A title-bar button: a label at the right end of the bar that runs cmd, in the bar's colours
// (colors, which refresh_titlebar updates in place); kind "close" turns red under the pointer.
std::string tb_btn(TitleBar& bar, const toolkit::TitlebarTheme& colors, const std::string& text,
                   std::function<void()> cmd, const std::string& kind = "normal");
// hide_to_tray on the next pass of the event loop.
void hide_to_tray_soon(WindowContext& c);
// Recolours the title bar when the system's colours have changed, and keeps them in colors.
void refresh_titlebar(TitleBar& bar, toolkit::TitlebarTheme& colors);
// Dragging the window (root) by the title bar; bind_drag makes w a place a drag starts.
void tb_press(TitleBar& bar, const std::string& root, toolkit::Event& e);
void tb_drag(TitleBar& bar, const std::string& root, toolkit::Event& e);
void bind_drag(WindowContext& c, const std::string& w);
// The tip shown below widget after the pointer rests on it.
void attach_tip(WindowContext& c, const std::string& widget, const std::string& text);
// The main menu under the menu button.
void open_menu(WindowContext& c);

}  // namespace meridoka::window
