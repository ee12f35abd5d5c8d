// The end of a test that drew the main window in this process's toolkit.
#pragma once

#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "tests/support/fake_actions.h"

namespace meridoka::testing {

// Empties the window ".", withdraws it and forgets the test_host() the test gave, so that
// the next test draws it afresh; nothing when the toolkit is not open.
inline void end_drawn_window() {
  if (!toolkit::Tk::is_open()) return;
  window::reset_ui(".");
  toolkit::try_call({"wm", "withdraw", "."});
  toolkit::Tk::update();
  test_host() = {};
}

}  // namespace meridoka::testing
