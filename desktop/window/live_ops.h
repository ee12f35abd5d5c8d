// The live view's operations of the main window: the refresh loop, the send list and the inbox,
// the device label, the flash line and the new-item lamp. One filler gives a fresh window
// context all of them; desktop/app registers it with the others. The QR card's and the inbox's
// fold operations, which these call, are the panels' own (qr_card.cpp, status_row.cpp, inbox.cpp).
#pragma once

#include <string>
#include <utility>

#include "desktop/window/context.h"

namespace meridoka::window {

// The refresh period: each pass schedules the next this long after it has ended.
inline constexpr int REFRESH_MS = 800;
// The lamp's blink step.
inline constexpr int BULB_BLINK_MS = 250;
// How long a window raised by another copy stays above the others.
inline constexpr int REVEAL_TOPMOST_MS = 1600;

// Fills the refresh loop's and the notice's slots of c (tick, _tick, force_refresh, set_flash,
// flash_text).
void fill_live_ops(WindowContext& c);
// Registers fill_live_ops as the context filler "live" (desktop/app calls it at start-up).
void register_live_ops();

// The parts, for tests and for the filler itself.
void fill_refresh_ops(WindowContext& c);   // tick, _tick, force_refresh
void fill_flash_ops(WindowContext& c);     // set_flash, flash_text

// ---- the header's device label (device_row.cpp) ----
// Writes the label (what c.dev_label_state says), only when what it says has changed.
void update_dev_label(WindowContext& c);

// ---- the send list inside the drop area (send_list.cpp) ----
// Puts the drop area's title line back on top of its content.
void _show_title(WindowContext& c);
// Draws the send list: files, then texts; without texts (null) the texts last drawn stay listed.
void render_out(WindowContext& c, const Json& out, const Json& texts = nullptr);

// ---- the inbox list (inbox_list.cpp) ----
// Draws the inbox: uploads in progress, then what has arrived; new arrivals light the lamp.
void render_inbox(WindowContext& c, const Json& inc);
// Shows the delete-all button while the unfolded inbox lists something finished.
void _sync_del_all(WindowContext& c);

// ---- the new-item lamp (new_item_lamp.cpp) ----
void bulb_start(WindowContext& c);
void bulb_blink(WindowContext& c);
void bulb_stop(WindowContext& c);

}  // namespace meridoka::window
