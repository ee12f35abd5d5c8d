// State that hangs on the main window's root across drawings: the tray icon of the current
// drawing (_qw_tray), the redraw operation (_qw_rebuild), the current drawing's timers, and
// the request to raise the window that another copy made (_REVEAL).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "desktop/toolkit/tk.h"
#include "platform/tray.h"

namespace meridoka::app {

struct RootAttrs {
  std::unique_ptr<platform::Tray> _qw_tray;   // nothing when the drawing has no tray icon
  std::function<bool()> _qw_rebuild;          // set once the start-up drawing is done
  toolkit::Timers* drawing_timers = nullptr;  // the timers of the drawing shown now
  std::function<void()> drawing_reset;        // ends what the drawing shown now runs
};

// The attributes of the current root; cleared with forget_root when a root is gone.
RootAttrs& root_attrs();
void forget_root();

// Set from the lock server's thread when another copy asks this one to come forward; tested
// and cleared on the Tk thread.
std::atomic<bool>& _REVEAL();

// --min was given: the first drawing goes to the tray instead of coming forward.
bool& START_MINIMIZED();

}  // namespace meridoka::app
