// What the panels share: small option helpers, the guard of event handlers, and the order in
// which the panels' working defaults are installed on a new context.
#include "desktop/window/panels.h"

#include <exception>

#include "base/app_log.h"

namespace meridoka::window {

void install_title_bar_defaults(WindowContext& c);
void install_drop_area_defaults(WindowContext& c);

toolkit::Obj two(int a, int b) {
  return toolkit::Obj::list(std::vector<toolkit::Obj>{toolkit::Obj::integer(a), toolkit::Obj::integer(b)});
}

void guarded(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    base::log_line(std::string(what) + " err: " + e.what() + "\n" + base::short_stack(3));
  } catch (...) {
    base::log_line(std::string(what) + " err: unknown");
  }
}

void install_panel_defaults(WindowContext& c) {
  install_title_bar_defaults(c);
  install_drop_area_defaults(c);
}

}  // namespace meridoka::window
