// The update operations of the main window over the dialogs of this folder: what the program
// fixes for them at start-up, and the update window's environment of one drawing.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"
#include "desktop/dialogs/update_fetch.h"
#include "desktop/dialogs/update_window.h"
#include "desktop/window/context.h"

namespace meridoka::dialogs {

// What the program fixes at start-up for the update dialogs.
struct UpdateSettings {
  std::string app_version;
  std::string app_build;
  bool frozen = false;     // runs as the installed program, not from a build folder
  std::string update_url;  // the manifest; "" switches the online check off
  std::string page_url;    // the download page
};

// The check result as the window's upgrade_flow action carries it, and back.
Json result_to_json(const UpdateCheckResult& r);
UpdateCheckResult result_from_json(const Json& j);

// The update window's environment for drawing c. Results may arrive after a redraw: messages
// and the status notice go to the drawing in force then. quit_app: the ordered shutdown (of the
// drawing in force).
UpdateWindowEnv update_env(window::WindowContext& c, const UpdateSettings& s, window::DrawingInForce in_force,
                           std::function<void()> quit_app);

}  // namespace meridoka::dialogs
