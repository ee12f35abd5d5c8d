// The window's own live view: each part is the panel's function of its name.
#include "desktop/window/live_view.h"

#include "desktop/window/panels.h"

namespace meridoka::window {

// Each call here needs its window:: qualifier: inside a member the bare name finds the member
// itself, so the call would re-enter this class instead of reaching the panel's function.
void LiveView::tick(WindowContext& c, bool once) { window::tick(c, once); }
void LiveView::render_out(WindowContext& c, const Json& out, const Json& texts) { window::render_out(c, out, texts); }
void LiveView::render_inbox(WindowContext& c, const Json& inc) { window::render_inbox(c, inc); }
void LiveView::window_fit(WindowContext& c, int rows) { window::window_fit(c, rows); }
// Callers that leave out color or secs get the defaults of the declaration, so both are always
// passed on.
void LiveView::set_flash(WindowContext& c, const std::string& text, std::string_view color, double secs) {
  window::set_flash(c, text, color, secs);
}
void LiveView::draw_drop(WindowContext& c) { window::draw_drop(c); }
void LiveView::layout_drop(WindowContext& c) { window::layout_drop(c); }
void LiveView::restore_from_tray(WindowContext& c) { window::restore_from_tray(c); }

}  // namespace meridoka::window
