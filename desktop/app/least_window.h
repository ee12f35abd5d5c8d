// A stand-in for the main window's builder until the real one is in: the least window that
// start-up, the tray and the single-instance tests need, behind the builder's own name.
#pragma once

#include <string_view>

namespace meridoka::web {
class VernoServer;
}

namespace meridoka::window {

// Draws the window on root (first: the start-up drawing; otherwise an in-place redraw, which
// resets the old drawing first), makes the tray, starts the window's loops and shows the
// window (or keeps it in the tray under --min). Answers true. Failures reach the caller.
bool paint_window(std::string_view root, web::VernoServer* srv, bool first = false);

}  // namespace meridoka::window
