// One build of the main window: a fresh hidden Tk root drawn by the window builder, with the
// redraw operation (_qw_rebuild) set on it afterwards.
#pragma once

#include <functional>

namespace meridoka::app {

// What the window takes from the start-up for every build (set once before the first).
void set_build_options(bool start_minimized);

// Opens a new Tk root (hidden while it is drawn), logs it, draws the start-up drawing and sets
// _qw_rebuild. Failures reach the caller (std::runtime_error for a root that cannot open).
void build_window();

// After an event loop ended: stops that root's tray icon, revokes its drop target and closes
// the interpreter it ran in. Never throws.
void end_of_root() noexcept;

}  // namespace meridoka::app
