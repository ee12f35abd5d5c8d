// The header's device label and its update: the label is written only when what it says
// changes.
#include "desktop/toolkit/tk.h"
#include "desktop/window/device_label.h"
#include "desktop/window/header.h"

namespace meridoka::window {

void update_dev_label(Header& h) { update_dev_label(h, dev_label_state()); }

void update_dev_label(Header& h, const std::pair<std::string, std::string>& pair) {
  if (h.dev_shown && *h.dev_shown == pair) return;
  h.dev_shown = pair;
  if (h.dev_lbl.empty()) return;
  toolkit::try_call({h.dev_lbl, "configure", "-text", pair.first, "-fg", pair.second});
}

}  // namespace meridoka::window
