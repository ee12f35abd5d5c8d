// The main window's builder: draws every panel of the main window on the toolkit root, wires
// its bindings and starts its loops. The same builder redraws the window in place.
#pragma once

#include <string>

#include "desktop/window/context.h"
#include "desktop/window/hooks.h"

namespace meridoka::window {

// Builds one drawing on root (a hidden, existing toplevel; "." in the program) with the
// start-up's values and services (host: the maker of its actions among them). first: the
// start-up drawing (size and place are set, a hidden start goes to the tray); false: a redraw
// (the root is reset first and keeps its size and place). True when every step ran; an error of
// an unguarded step is thrown to the caller.
bool paint_window(const WindowHost& host, const std::string& root, const ServerRef& srv, bool first = false);

// A redraw that survives its own failure: paint_window, once more when it throws, and when
// that fails too a minimal window with the error and a working quit (the stack is logged).
// Answers whether a full drawing was made.
bool paint_window_guarded(const WindowHost& host, const std::string& root, const ServerRef& srv, bool first = false);

}  // namespace meridoka::window
