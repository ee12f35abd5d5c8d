// The live view of a drawing: the refresh pass and the parts it and the panels draw through (the
// send list, the inbox, the height fit, the notice, the drop area's box and size, the way back
// from the tray). The window's own view is this class itself: each member calls the panel's
// function of its name (live_ops.h, panels.h, chrome.h). Tests give a drawing a view of their own
// (WindowContext::set_view) that stands in for or observes one of them.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "desktop/toolkit/style.h"

namespace meridoka::window {

struct WindowContext;

class LiveView {
 public:
  virtual ~LiveView() = default;

  // One refresh pass, and unless once the next one REFRESH_MS after it has ended (tick).
  virtual void tick(WindowContext& c, bool once = false);
  // The send list (render_out; texts null: the texts last drawn) and the inbox (render_inbox).
  virtual void render_out(WindowContext& c, const Json& out, const Json& texts = nullptr);
  virtual void render_inbox(WindowContext& c, const Json& inc);
  // The window's height fitted to the inbox's rows (window_fit).
  virtual void window_fit(WindowContext& c, int rows);
  // The transient notice (set_flash).
  virtual void set_flash(WindowContext& c, const std::string& text, std::string_view color = toolkit::OK,
                         double secs = 5.0);
  // The drop area's box behind its content and the canvas sized to that content (draw_drop,
  // layout_drop).
  virtual void draw_drop(WindowContext& c);
  virtual void layout_drop(WindowContext& c);
  // The window shown again out of the tray or its edge tab (restore_from_tray).
  virtual void restore_from_tray(WindowContext& c);
};

}  // namespace meridoka::window
