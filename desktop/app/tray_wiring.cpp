// The start-up's wiring into each drawing of the main window.
#include "desktop/app/tray_wiring.h"


#include "base/app_log.h"
#include "desktop/app/logs.h"
#include "desktop/toolkit/tk.h"
#include "platform/desktop/tray.h"

namespace meridoka::app {

namespace {

// Connects the window to the platform tray and to requests to come forward. Such a request only
// sets the atomic flag; a timer started by start_up_built polls it every 400 ms and restores the
// window from there, so the setter never touches the interface.
std::atomic<bool> g_reveal{false};

class PlatformTrayIcon : public window::TrayIcon {
 public:
  PlatformTrayIcon(Tcl_Interp* in, const std::string& tooltip, std::function<void()> on_open,
                   std::function<void()> on_quit)
      : tray_(in, tooltip, std::move(on_open), std::move(on_quit)) {}
  bool start() override { return tray_.start(); }
  void stop() override { tray_.stop(); }
  void balloon(const std::string& title, const std::string& text) override { tray_.balloon(title, text); }
  // Not part of the TrayIcon interface, which is why tray_docked has to cast down to this class.
  bool docked() const { return tray_.running() && tray_.docked(); }

 private:
  platform::Tray tray_;
};

void watch_reveal(window::WindowContext& c) {
  // exchange reads and clears in one step, so no request is lost in between; several within one
  // interval cause a single restore.
  if (g_reveal.exchange(false)) {
    try {
      c.view().restore_from_tray(c);
    } catch (...) {
      base::log_caught("bringing the window back from the tray");
    }
  }
  // Re-armed after a failed restore too. The context is held by reference and must outlive the
  // timer.
  c.after(400, [&c] { watch_reveal(c); });
}

}  // namespace

std::atomic<bool>& reveal_event() { return g_reveal; }

std::shared_ptr<window::TrayIcon> make_tray(const std::string& tooltip, std::function<void()> on_open,
                                            std::function<void()> on_quit) {
  try {
    Tcl_Interp* in = toolkit::Tk::interp();
    if (!platform::available(in)) {
      _dbg("托盘不可用（没有托盘宿主），最小化时留在任务栏");
      return nullptr;
    }
    return std::make_shared<PlatformTrayIcon>(in, tooltip, std::move(on_open), std::move(on_quit));
  } catch (...) {
    return nullptr;
  }
}

bool tray_docked(const window::TrayIcon* icon) {
  // The cast gives null for a null icon or another implementation, and both answer false.
  auto* t = dynamic_cast<const PlatformTrayIcon*>(icon);
  return t && t->docked();
}

void start_up_built(window::WindowContext& c) {
  c.after(400, [&c] { watch_reveal(c); });
}

}  // namespace meridoka::app
