// The live view's operations of the main window: the refresh loop, the send list and the inbox,
// the flash line and the new-item lamp, as functions over the window context that the panels and
// the refresh pass call directly. The QR card's and the inbox's fold operations and the header's
// device label, which these call, are the panels' own (qr_card.h, panels.h, header.h).
#pragma once

#include <string>
#include <string_view>

#include "desktop/window/context.h"

namespace meridoka::window {

// The refresh period: each pass schedules the next this long after it has ended.
inline constexpr int REFRESH_MS = 800;
// The lamp's blink step.
inline constexpr int BULB_BLINK_MS = 250;
// How long a window raised by another copy stays above the others.
inline constexpr int REVEAL_TOPMOST_MS = 1600;

// ---- the refresh loop (refresh_loop.cpp); the loop's passes go through the drawing's view ----
// One refresh pass.
void _tick(WindowContext& c);
// One pass, and unless once the next one (the view's tick) REFRESH_MS after it has ended.
void tick(WindowContext& c, bool once = false);
// A pass (the view's tick) that draws whatever the last one drew.
void force_refresh(WindowContext& c);

// ---- the notice (flash_line.cpp); the panels post it through the view's set_flash ----
// Posts a notice for secs seconds; when it runs out the lists are drawn again.
void set_flash(WindowContext& c, const std::string& text, std::string_view color = toolkit::OK, double secs = 5.0);
// The notice in force, or "".
std::string flash_text(const WindowContext& c);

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
