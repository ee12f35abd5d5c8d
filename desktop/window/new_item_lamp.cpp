// The new-item lamp in the inbox header: a small green bulb that blinks at 250 ms steps from
// the arrival of something new until the user next opens or folds the inbox.
#include <vector>

#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/panels.h"

namespace meridoka::window {

using namespace toolkit;

void bulb_start(WindowContext& c) {
  if (c.inbox.bulb_state.on) return;
  c.inbox.bulb_state.on = true;
  c.inbox.bulb_state.lit = true;
  try {
    if (winfo("manager", c.inbox.bulb).empty()) {
      std::vector<std::string> padx{std::to_string(px(6)), "0"};
      call({"pack", c.inbox.bulb, "-side", "left", "-padx", padx, "-after", c.inbox.in_title});
    }
  } catch (...) {
    base::log_caught("showing the new-item lamp");
  }
  bulb_paint(c, c.BULB_ON);
  c.inbox.bulb_state.job = c.after(BULB_BLINK_MS, [&c] { bulb_blink(c); });
}

void bulb_blink(WindowContext& c) {
  if (!c.inbox.bulb_state.on) return;
  c.inbox.bulb_state.lit = !c.inbox.bulb_state.lit;
  bulb_paint(c, c.inbox.bulb_state.lit ? c.BULB_ON : std::string(BG));
  c.inbox.bulb_state.job = c.after(BULB_BLINK_MS, [&c] { bulb_blink(c); });
}

void bulb_stop(WindowContext& c) {
  auto job = c.inbox.bulb_state.job;
  c.inbox.bulb_state.job.reset();
  c.inbox.bulb_state.on = false;
  c.inbox.bulb_state.lit = false;
  if (job) {
    try {
      c.after_cancel(*job);
    } catch (...) {
      base::log_caught("cancelling the lamp's blink");
    }
  }
  bulb_paint(c, std::string(BG));
  try {
    c._hide(c.inbox.bulb);
  } catch (...) {
    base::log_caught("hiding the new-item lamp");
  }
}

}  // namespace meridoka::window
