// The start-up's wiring into each drawing of the main window.
#include "desktop/app/tray_wiring.h"

#include "desktop/app/fillers.h"

#include <cstdio>
#include <cstdlib>

#include "backend/app/instance_lock.h"
#include "backend/store/state_flush.h"
#include "base/app_log.h"
#include "desktop/app/logs.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"
#include "i18n/t.h"
#include "platform/desktop/tray.h"

namespace meridoka::app {

namespace {

std::atomic<bool> g_reveal{false};

class PlatformTrayIcon : public window::TrayIcon {
 public:
  PlatformTrayIcon(Tcl_Interp* in, const std::string& tooltip, std::function<void()> on_open,
                   std::function<void()> on_quit)
      : tray_(in, tooltip, std::move(on_open), std::move(on_quit)) {}
  bool start() override { return tray_.start(); }
  void stop() override { tray_.stop(); }
  void balloon(const std::string& title, const std::string& text) override { tray_.balloon(title, text); }
  bool docked() const { return tray_.running() && tray_.docked(); }

 private:
  platform::Tray tray_;
};

// Until the dialogs' quit confirmation and ordered shutdown are wired in: a plain question,
// then the tray and the servers stop and the process ends.
void fill_quit_stand_in(window::WindowContext& c, const std::function<void()>& shutdown_server) {
  c.quit_app = [&c, shutdown_server] {
    if (c.quitting.v) return;
    c.quitting.v = true;
    try {
      c.drop_revoke();
    } catch (...) {
      base::log_caught("revoking the drop target");
    }
    app::set_window_alive(false);
    try {
      if (c.tray) c.tray->stop();
    } catch (...) {
      base::log_caught("stopping the tray icon");
    }
    try {
      if (shutdown_server) shutdown_server();
    } catch (...) {
      base::log_caught("stopping the servers");
    }
    store::flush_state();
    std::fflush(nullptr);
    std::_Exit(0);
  };
  c.confirm_quit = [&c] {
    if (c.quitting.v || c.confirming.v) return;
    c.confirming.v = true;
    std::string answer;
    try {
      answer = toolkit::call({"tk_messageBox", "-parent", c.root, "-type", "yesno", "-icon", "question",
                              "-title", i18n::t("退出"), "-message", i18n::t("确定要退出 MERIDOKA 吗？")});
    } catch (...) {
      base::log_caught("asking to confirm the quit");
    }
    c.confirming.v = false;
    if (answer == "yes") c.quit_app();
  };
}

// A window is hidden to the tray only while its icon sits in a tray host: without one,
// minimising leaves it in the taskbar and --min shows it.
void guard_hiding(window::WindowContext& c) {
  auto hide = c.hide_to_tray;
  c.hide_to_tray = [&c, hide] {
    if (!tray_docked(c.tray.get())) return;
    hide();
  };
}

void watch_reveal(window::WindowContext& c) {
  if (g_reveal.exchange(false)) {
    try {
      c.restore_from_tray();
    } catch (...) {
      base::log_caught("bringing the window back from the tray");
    }
  }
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
  auto* t = dynamic_cast<const PlatformTrayIcon*>(icon);
  return t && t->docked();
}

void wire_window(std::function<void()> shutdown_server) {
  // The installed fillers below replace the window's own defaults in each new context; the
  // dialogs' fillers, registered later under their own names, replace the quit stand-in.
  window::add_context_filler("quit (stand-in)",
                             [shutdown_server](window::WindowContext& c) { fill_quit_stand_in(c, shutdown_server); });
  register_window_fillers();
  window::add_context_built("startup: tray guard and reveal", [](window::WindowContext& c) {
    guard_hiding(c);
    c.after(400, [&c] { watch_reveal(c); });
  });
}

}  // namespace meridoka::app
