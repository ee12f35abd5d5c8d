// The live view's operations of the main window: the refresh loop, the send list and the inbox,
// the device label, the flash line and the new-item lamp. fill_live_ops gives a fresh window
// context all of them; the builder calls it on every drawing. The QR card's and the inbox's
// fold operations, which these call, are the panels' own (qr_card.cpp, status_row.cpp, inbox.cpp).
#pragma once

#include <string>

#include "desktop/window/context.h"

namespace meridoka::window {

// The refresh period: each pass schedules the next this long after it has ended.
inline constexpr int REFRESH_MS = 800;
// The lamp's blink step.
inline constexpr int BULB_BLINK_MS = 250;
// How long a window raised by another copy stays above the others.
inline constexpr int REVEAL_TOPMOST_MS = 1600;

// Sets every live-view slot of c.
void fill_live_ops(WindowContext& c);

// The parts, for tests and for fill_live_ops itself.
void fill_refresh_ops(WindowContext& c);   // tick, _tick, force_refresh
void fill_flash_ops(WindowContext& c);     // set_flash, flash_text
void fill_device_ops(WindowContext& c);    // dev_label_state, update_dev_label
void fill_send_list_ops(WindowContext& c); // render_out, _show_title
void fill_inbox_ops(WindowContext& c);     // render_inbox, _sync_del_all
void fill_bulb_ops(WindowContext& c);      // bulb_start, bulb_blink, bulb_stop

}  // namespace meridoka::window
