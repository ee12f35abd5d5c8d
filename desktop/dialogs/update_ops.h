// The update operations of the main window over the dialogs of this folder: what the program
// fixes for them at start-up, and the update window's environment of one drawing.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"
#include "desktop/dialogs/update_fetch.h"
#include "desktop/dialogs/update_window.h"

namespace meridoka::dialogs {

// What the program fixes at start-up for the update dialogs.
struct UpdateSettings {
  std::string app_version;
  std::string app_build;
  bool frozen = false;     // runs as the installed program, not from a build folder
  std::string update_url;  // the manifest; "" switches the online check off
  std::string page_url;    // the download page
};

// The check result as JSON, and back.
Json result_to_json(const UpdateCheckResult& r);
UpdateCheckResult result_from_json(const Json& j);

// What the update window needs of the drawing that opens it. Results may arrive after a redraw:
// messages and the status notice go to the drawing in force then.
struct UpdateDrawing {
  std::string root;          // the main window
  std::string status_label;  // the drawing's status row label
  // Whether a drawing of the window is in force: messages are shown only then.
  std::function<bool()> in_force;
  // Holds the status row of the drawing in force at text until `until` (epoch seconds; 0: lets
  // it go), when that drawing still shows label.
  std::function<void(const std::string& label, const std::string& text, double until)> hold_status;
  // The ordered shutdown (of the drawing in force).
  std::function<void()> quit_app;
};

// The update window's environment for the drawing d describes.
UpdateWindowEnv update_env(const UpdateDrawing& d, const UpdateSettings& s);

}  // namespace meridoka::dialogs
