// The tray icon of one drawing: made when a tray host is there, its clicks handed to the Tk
// thread through the tray queue ("open" brings the window back, "quit" runs the quit slot),
// and hiding to the tray when the window is minimised.
#pragma once

#include <string>

#include "desktop/toolkit/tk.h"

namespace meridoka::app {

// Makes and starts the drawing's Tray (kept as _qw_tray) when the tray module loads and a
// tray host answers; starts the 120 ms tray pump on timers. True when the drawing has a tray.
bool start_drawing_tray(toolkit::Timers& timers, const std::string& tooltip);

// Brings the main window back: out of the tray or the taskbar, to the front, focused.
void show_main_window();

// Hides the window to the tray (with the one notice per window the first time); does nothing
// when the drawing has no working tray: minimising then leaves the window in the taskbar.
void hide_to_tray();

// Binds <Unmap> of the root: a minimised window goes to the tray when there is one.
void bind_minimise_to_tray();

}  // namespace meridoka::app
