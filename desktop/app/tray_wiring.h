// The window's tray icon as desktop/app makes it (platform/tray behind the window's TrayIcon),
// and the start-up's part in every drawing: the raise request of a second copy.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "desktop/window/context.h"

namespace meridoka::app {

// Set from the lock server's thread when another copy asks this copy to come forward; tested
// and cleared on the Tk thread.
std::atomic<bool>& reveal_event();

// A tray icon for the window, or nothing when the tray module does not load or no tray host
// owns the system tray now.
std::shared_ptr<window::TrayIcon> make_tray(const std::string& tooltip, std::function<void()> on_open,
                                            std::function<void()> on_quit);

// Whether a tray icon made by make_tray sits in a tray host now.
bool tray_docked(const window::TrayIcon* icon);

// The start-up's part in drawing c, once it is complete: another copy's raise request is
// watched every 400 ms.
void start_up_built(window::WindowContext& c);

}  // namespace meridoka::app
