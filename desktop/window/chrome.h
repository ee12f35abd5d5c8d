// The window chrome: docking to a screen edge with its tab, the drag release's edge check, the
// height fit and the text bar's placement, the taskbar entry, and hiding to the tray and
// restoring from it around the edge tab.
#pragma once

#include <string>

#include "desktop/window/context.h"

namespace meridoka::window {

// "left" or "right" when the root, w pixels wide, touches that outer edge of the desktop
// within px(EDGE_SNAP_PX); "" otherwise.
std::string edge_side(const std::string& root, long long w);

// ---- the tray (chrome.cpp) ----
// Shows the window again (out of its edge tab, above the others for a moment, activated).
void restore_from_tray(WindowContext& c);
// Withdraws the window (the edge tab goes; the first time the icon says the program still runs);
// without a tray icon the window is iconified instead. Nothing while the tray icon sits in no
// tray host (actions().tray_docked()).
void hide_to_tray(WindowContext& c);

// ---- docking (chrome.cpp) ----
void _dock_to_edge(WindowContext& c, const std::string& side);
// Takes the window out of its docked state (the edge tab closed, the window back where it was).
void edge_tab_close(WindowContext& c);
// The end of a title-bar drag: saves the place and docks when the window touches an edge.
void tb_release(WindowContext& c, Event& e);
// A managed window has a taskbar entry unless it asks to skip it: makes sure it does not.
void _show_in_taskbar(WindowContext& c);

// ---- the height fit and the text bar's place (height_fit.cpp) ----
// Fits the window's height to the inbox's rows.
void window_fit(WindowContext& c, int rows);
// How many pixels the text bar lacks of its requested height.
int _tbar_short(WindowContext& c);
// A switched-off text bar stays hidden whatever the fit asks.
void _tbar_pin_bottom(WindowContext& c);
void _tbar_unpin(WindowContext& c);

}  // namespace meridoka::window
