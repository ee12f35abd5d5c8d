// The root's attributes, the builder's hold on the drawings, and the window's own reset
// before a redraw.
#include "desktop/window/hooks.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/app_log.h"
#include "desktop/window/current.h"

namespace meridoka::window {

namespace {

std::shared_ptr<WindowContext>& current_cell() {
  static std::shared_ptr<WindowContext> c;
  return c;
}
// Drawings replaced by a redraw, kept here until the event loop's next pass, for code that
// reaches a drawing by a plain reference (a dialog's callback that redraws). A callback of the
// drawing itself (its controls, its timers) holds it for as long as it runs (DrawingRef), so a
// drawing goes when the pass has come and no callback of it still holds it, whichever is later.
std::vector<std::shared_ptr<WindowContext>>& retired() {
  static std::vector<std::shared_ptr<WindowContext>> v;
  return v;
}
toolkit::Timers& module_timers() {
  static toolkit::Timers t;
  return t;
}

}  // namespace

bool default_is_elevated() {
  try {
    const char* fake = std::getenv("TALVERNIX_FAKE_ELEVATED");
    if (fake && std::string(fake) == "1") return true;
    if (::geteuid() != 0) return false;
    // Root inside a user's session: started through sudo or pkexec. A root session of its own
    // (a container, a CI runner) has no lesser user to drop to.
    return std::getenv("SUDO_UID") != nullptr || std::getenv("PKEXEC_UID") != nullptr;
  } catch (...) {
    return false;
  }
}

RootAttrs& root_attrs() {
  static RootAttrs a;
  return a;
}

void set_current_context(std::shared_ptr<WindowContext> c) {
  if (current_cell()) retired().push_back(std::move(current_cell()));
  current_cell() = std::move(c);
  // The list lets the old drawings go on the next pass of the event loop; one that a running
  // callback holds goes when that callback returns.
  if (!retired().empty() && toolkit::Tk::is_open()) {
    try {
      module_timers().after(0, [] { retired().clear(); });
    } catch (...) {
      base::log_caught("retiring the old drawings");
    }
  }
}

void reset_ui(const std::string& root) {
  WindowContext* c = drawing_in_force();
  if (c) {
    try {
      c->timers.cancel_all();
    } catch (...) {
      base::log_caught("cancelling the drawing's timers");
    }
    try {
      if (c->tray) c->tray->stop();
    } catch (...) {
      base::log_caught("stopping the tray icon");
    }
  }
  try {
    auto& a = root_attrs();
    if (a._qw_tray) {
      auto t = std::exchange(a._qw_tray, nullptr);
      if (!c || t != c->tray) t->stop();
    }
  } catch (...) {
    base::log_caught("stopping the root's tray icon");
  }
  if (c) {
    try {
      c->drop_revoke();
    } catch (...) {
      base::log_caught("revoking the drop target");
    }
  }
  try {
    toolkit::call({"bind", root, "<Unmap>", ""});
    toolkit::call({"bind", root, "<FocusIn>", ""});
  } catch (...) {
    base::log_caught("unbinding the root's <Unmap> and <FocusIn>");
  }
  try {
    auto kids = toolkit::to_strings(toolkit::eval({"winfo", "children", root}));
    for (const auto& k : kids) toolkit::destroy(k);
  } catch (...) {
    base::log_caught("destroying the old drawing");
  }
}

}  // namespace meridoka::window
