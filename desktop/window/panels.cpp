// What the panels share: small option helpers and the guard of event handlers.
#include "desktop/window/panels.h"

#include <exception>

#include "base/app_log.h"

namespace meridoka::window {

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

}  // namespace meridoka::window
