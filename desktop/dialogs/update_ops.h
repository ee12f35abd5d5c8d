// The update and About operations of the main window: fills the window context's update
// slots (check_update, upgrade_flow, _open_page, about_dialog) over the dialogs of this folder.
#pragma once

#include <string>

#include "base/json.h"
#include "desktop/dialogs/update_fetch.h"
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

// The check result as the context's upgrade_flow slot carries it, and back.
Json result_to_json(const UpdateCheckResult& r);
UpdateCheckResult result_from_json(const Json& j);

// The filler of a fresh window context (register it with window::add_context_filler).
void fill_update_ops(window::WindowContext& c, const UpdateSettings& s);

}  // namespace meridoka::dialogs
