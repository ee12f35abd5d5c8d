// The edge tab's lifetime and its name tip, as functions of the root alone (their state hangs
// on the root's attributes), so that any window code can call them: the fold and the tab's own
// handlers, hiding to and opening from the tray, the ordered shutdown and the refresh loop.
#pragma once

#include <string>

namespace meridoka::window {

// True when a tab is shown.
bool edge_tab_open(const std::string& root);
// Removes the tip and the tab; the main window and the place before docking are left as they are.
void edge_tab_destroy(const std::string& root);
// Removes the tip and the tab; when a place before docking is kept, forgets it and shows the main
// window there, raised and focused. Without one the main window is neither shown nor moved.
void edge_tab_close(const std::string& root);
// Shows the product's name beside tab: on its right for "left", else on its left. One at a time.
void edge_tip_show(const std::string& root, const std::string& tab, const std::string& side);
// Cancels a pending tip and removes a shown one.
void edge_tip_hide(const std::string& root);
// Shows the tip 350 ms from now, restarting the wait (the tab's hover handler).
void edge_tip_later(const std::string& root, const std::string& tab, const std::string& side);

}  // namespace meridoka::window
