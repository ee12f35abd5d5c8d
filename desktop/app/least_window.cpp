// The stand-in main window.
#include "desktop/app/least_window.h"

#include <memory>

#include "backend/phones/pairing.h"
#include "backend/web/app_state.h"
#include "backend/web/instance_lock.h"
#include "desktop/app/build_window.h"
#include "desktop/app/logs.h"
#include "desktop/app/quit.h"
#include "desktop/app/root_attrs.h"
#include "desktop/app/tray_wiring.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::window {

namespace tk = meridoka::toolkit;
using app::root_attrs;

namespace {

// Owns the timers of the current drawing. The loops hold bare pointers to this object, so it is
// replaced only when a new drawing takes over.
std::unique_ptr<tk::Timers> g_timers;

// The raise request of another copy, looked at every 800 ms.
void watch_reveal(tk::Timers* timers) {
  // The exchange reads and clears the request in one step, so each is answered once; several
  // requests within one 800 ms interval count as a single one.
  if (app::_REVEAL().exchange(false)) {
    app::show_main_window();
    // Topmost lifts the window above the others; it is taken off again after 1600 ms so that the
    // window does not stay there.
    tk::try_call({"wm", "attributes", ".", "-topmost", "1"});
    timers->after(1600, [] { tk::try_call({"wm", "attributes", ".", "-topmost", "0"}); });
  }
  timers->after(800, [timers] { watch_reveal(timers); });
}

}  // namespace

bool paint_window(std::string_view root_view, web::VernoServer*, bool first) {
  std::string root(root_view);
  // The old drawing is reset while its timers still exist; g_timers is replaced only afterwards.
  if (!first) app::_reset_ui(root.c_str());
  g_timers = std::make_unique<tk::Timers>();
  tk::Timers* timers = g_timers.get();
  root_attrs().drawing_timers = timers;

  tk::call({"wm", "title", root, "MERIDOKA"});
  // The root "." already ends in the separator, so it contributes an empty prefix: "." gives
  // ".body", while ".top" would give ".top.body".
  std::string frame = tk::create("frame", (root == "." ? std::string() : root) + ".body", {{"background", tk::BG}, {"padx", 24}, {"pady", 18}});
  tk::call({"pack", frame, "-fill", "both", "-expand", "1"});
  tk::create("label", frame + ".title",
             {{"text", i18n::t("手机扫码即可连接")}, {"background", tk::BG}, {"foreground", tk::INK}});
  tk::create("label", frame + ".code", {{"text", phones::CODE}, {"background", tk::BG}, {"foreground", tk::MUTED}});
  tk::create("button", frame + ".quit", {{"text", i18n::t("退出")}, {"command", tk::Callback([] {
                                            if (app::quit_slot()) app::quit_slot()();
                                          })}});
  tk::call({"pack", frame + ".title", frame + ".code", frame + ".quit", "-pady", 4});
  tk::call({"wm", "geometry", root, "360x200"});

  std::string tooltip = i18n::t("MERIDOKA") + " · " + web::PC_NAME + i18n::t("（运行中）");
  bool has_tray = app::start_drawing_tray(*timers, tooltip);
  app::bind_minimise_to_tray();

  // The callback only raises a flag and touches no widget. watch_reveal does the Tk work on its
  // next look, up to about 800 ms later.
  web::set_show_callback([] { app::_REVEAL() = true; });
  web::set_window_alive(true);
  timers->after(800, [timers] { watch_reveal(timers); });

  // Starting hidden needs a working tray, or nothing on screen could bring the window back.
  // Without one the window is shown despite the option, and a redraw (first is false) leaves its
  // visibility alone.
  if (first && app::START_MINIMIZED() && has_tray) {
    tk::try_call({"wm", "withdraw", root});
  } else if (first) {
    app::show_main_window();
  }
  return true;
}

}  // namespace meridoka::window
