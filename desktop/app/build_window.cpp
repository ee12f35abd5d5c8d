// The window build.
#include "desktop/app/build_window.h"

#include <stdexcept>

#include "backend/app/instance_lock.h"
#include "backend/app/listeners.h"
#include "base/app_log.h"
#include "desktop/app/desktop_actions.h"
#include "desktop/app/logs.h"
#include "desktop/app/tray_wiring.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "desktop/window/paint_window.h"
#include "i18n/languages.h"
#include "platform/desktop/tray.h"
#include "platform/elevation.h"

namespace meridoka::app {

namespace tk = meridoka::toolkit;

namespace {
bool g_start_minimized = false;

// The window's way to the listeners: every listener the backend started.
class Listeners final : public window::ServerStop {
 public:
  void shutdown() override { app::shutdown_servers(); }
};
}

void set_build_options(bool start_minimized) { g_start_minimized = start_minimized; }

// The window is given no server: its ServerRef's stop calls shutdown_servers, which stops the
// accept loops of every listener the backend started and closes their sockets.
void build_window() {
  if (tk::Tk::is_open()) tk::Tk::close();
  tk::init_toolkit_values();
  auto [ok, why] = tk::Tk::open("meridoka");
  if (!ok) throw std::runtime_error("Tk did not start: " + why);
  try {
    _dbg("根窗口: " + tk::winfo("class", ".") + " (原生DnD=False)");
  } catch (...) {
    // A diagnostic line that cannot be made is left out.
  }
  tk::call({"wm", "withdraw", "."});
  // The root's window-manager frame exists only after the idle pass; the builder decorates it.
  tk::call({"update", "idletasks"});
  try {
    _dbg("界面语言 lang=" + i18n::get_lang() + "（来源 " + i18n::lang_source() + "）");
  } catch (...) {
    // A diagnostic line that cannot be made is left out.
  }
  tk::call({".", "configure", "-background", tk::BG});
  tk::call({"wm", "resizable", ".", "0", "0"});

  window::WindowHost host;
  host.make_actions = desktop_actions_maker();
  // --min hides the window only where a tray icon can bring it back.
  host.start_minimized = g_start_minimized && platform::available(tk::Tk::interp());
  host.reveal_set = [] { reveal_event() = true; };
  host.is_elevated = [] { return platform::is_elevated(); };
  host.dbg = [](const std::string& s) { _dbg(s); };

  window::ServerRef ref;
  static Listeners listeners;
  ref.stop = &listeners;
  window::root_attrs() = window::RootAttrs{};
  window::paint_window(host, ".", ref, true);
  window::root_attrs()._qw_rebuild = [host, ref] { window::paint_window_guarded(host, ".", ref, false); };
}

void end_of_root() noexcept {
  app::set_window_alive(false);
  try {
    auto& a = window::root_attrs();
    if (a._qw_tray) a._qw_tray->stop();
  } catch (...) {
    base::log_caught("stopping the tray icon");
  }
  try {
    if (window::WindowContext* c = window::drawing_in_force()) c->drop_revoke();
  } catch (...) {
    base::log_caught("revoking the drop target");
  }
  try {
    if (tk::Tk::is_open()) tk::Tk::close();
  } catch (...) {
    base::log_caught("closing the interpreter");
  }
  try {
    window::root_attrs() = window::RootAttrs{};
  } catch (...) {
    base::log_caught("clearing the root's attributes");
  }
}

}  // namespace meridoka::app
