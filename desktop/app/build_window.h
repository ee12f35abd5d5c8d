// One build of the main window: a fresh hidden Tk root drawn by paint_window, and the in-place
// reset that a redraw (language switch, settings closed) runs before it draws anew.
#pragma once

namespace meridoka::web {
class VernoServer;
}

namespace meridoka::app {

// Opens a new Tk root (hidden while it is drawn), logs it, draws the start-up drawing and sets
// _qw_rebuild. Failures reach the caller (std::runtime_error for a root that cannot open).
void build_window(web::VernoServer* srv);

// Removes what the old drawing runs outside its widgets: its own timers (the toolkit's
// per-drawing registry, not every job of the interpreter), the tray icon, the drop target,
// the root's <Unmap> binding, then the root's children. Never throws.
void _reset_ui(const char* root = ".");

// After an event loop ended: stops that root's tray and closes the interpreter it ran in.
void end_of_root();

}  // namespace meridoka::app
