// The warning for one risky file a phone sent: how dangerous it is, its name, phone and size,
// the reasons, the start of its SHA-256 with a copy button, and the choice of deleting or
// keeping it. Modal: it returns once the dialog is gone. Also a drawing's hold on the root's
// queue of warnings.
#pragma once

#include <memory>

#include "base/json.h"
#include "desktop/dialogs/risky_queue.h"
#include "desktop/dialogs/drawing_parts.h"

namespace meridoka::dialogs {

// Builds, places and shows the warning for it, waits until the dialog is destroyed, and tells
// whether the user decided (delete or keep) or the dialog went without an outcome. An error
// while building reaches the caller.
WarnEnd ask_delete_risky(const DrawingParts& c, const Json& it);

// The (gx, gy) of the warning: over the main window when it is shown, else on the screen, then
// kept on the screen with its bottom px(40) clear.
struct Placement {
  int screen_w = 0, screen_h = 0;
  bool over_root = false;  // the root is viewable and not withdrawn
  int root_x = 0, root_y = 0, root_w = 0, root_h = 0;
};
std::pair<int, int> place_warning(const Placement& p, int dw, int dh);

// Attaches drawing c to the root's queue of warnings (its warnings and timers replace the
// earlier drawing's); the root's end removes the thumbnail folder.
std::shared_ptr<RiskyQueue> attach_risky_queue(const DrawingParts& c);

}  // namespace meridoka::dialogs
