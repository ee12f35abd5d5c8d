// The header's device label and its update: the label is written only when what it says
// changes.
#include "desktop/toolkit/tk.h"
#include "desktop/window/device_label.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/panels.h"

namespace meridoka::window {

void update_dev_label(WindowContext& c) { update_dev_label(c, dev_label_state()); }

void update_dev_label(WindowContext& c, const std::pair<std::string, std::string>& pair) {
  if (c.dev_shown && *c.dev_shown == pair) return;
  c.dev_shown = pair;
  if (c.dev_lbl.empty()) return;
  toolkit::try_call({c.dev_lbl, "configure", "-text", pair.first, "-fg", pair.second});
}

}  // namespace meridoka::window
