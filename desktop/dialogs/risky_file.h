// The warning for one risky file a phone sent: how dangerous it is, its name, phone and size,
// the reasons, the start of its SHA-256 with a copy button, and the choice of deleting or
// keeping it. Modal: it returns once the dialog is gone. Also the filler that gives a window
// context its preview and risky-file operations.
#pragma once

#include "base/json.h"
#include "desktop/dialogs/risky_queue.h"
#include "desktop/window/context.h"

namespace meridoka::dialogs {

// Builds, places and shows the warning for it, waits until the dialog is destroyed, and tells
// whether the user decided (delete or keep) or the dialog went without an outcome. An error
// while building reaches the caller.
WarnEnd ask_delete_risky(window::WindowContext& c, const Json& it);

// The (gx, gy) of the warning: over the main window when it is shown, else on the screen, then
// kept on the screen with its bottom px(40) clear.
struct Placement {
  int screen_w = 0, screen_h = 0;
  bool over_root = false;  // the root is viewable and not withdrawn
  int root_x = 0, root_y = 0, root_w = 0, root_h = 0;
};
std::pair<int, int> place_warning(const Placement& p, int dw, int dh);

// Gives a fresh window context its preview and risky-file operations (check_risky, _risk_pump,
// _risk_seen, ask_delete_risky, preview_item, open_with). desktop/app registers it with
// window::add_context_filler("preview", dialogs::fill_preview_ops).
void fill_preview_ops(window::WindowContext& c);

}  // namespace meridoka::dialogs
