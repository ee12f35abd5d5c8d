// The window chrome's operations: docking to a screen edge with its tab, the drag release's edge
// check, the height fit and the text bar's placement, the taskbar entry and bringing the window
// to the front through the window manager, and hiding and restoring around the edge tab.
#pragma once

#include <string>

#include "desktop/window/context.h"

namespace meridoka::window {

// "left" or "right" when the root, w pixels wide, touches that outer edge of the desktop
// within px(EDGE_SNAP_PX); "" otherwise.
std::string edge_side(const std::string& root, long long w);

// Gives a drawing its chrome operations (the builder calls it on every fresh drawing).
void fill_chrome_ops(WindowContext& c);

}  // namespace meridoka::window
