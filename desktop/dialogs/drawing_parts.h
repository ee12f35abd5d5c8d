// What a dialog opened from a drawing of the main window needs of that drawing: desktop/app fills
// it from the drawing when it opens the dialog, so the dialogs never see the window's context.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::dialogs {

struct DrawingParts {
  std::string root;  // the main window
  // Where an item's file lies on this PC ("" for none).
  std::function<std::string(const Json& it)> item_path;
  // The main window's transient notice, and a refresh pass that draws the lists again.
  std::function<void(const std::string& text, std::string_view color, double secs)> set_flash;
  std::function<void()> force_refresh;
  // Holds win above the others for ms, then gives always-on-top back to the main window's pin.
  std::function<void(const std::string& win, int ms)> flash_topmost;
  // A timer of the drawing: it goes with the drawing, fn unrun.
  std::function<void(int ms, std::function<void()> fn)> after;
};

}  // namespace meridoka::dialogs
