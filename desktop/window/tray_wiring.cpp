// The closing stretch of a drawing: the start hook from TALVERNIX_OPEN, the tray icon and the
// queue through which it reaches the window, hiding to the tray and coming back, the confirmed
// close, the show request of a second copy, the loops, and hiding switched-off panels.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/runtime/runtime.h"
#include "backend/app/instance_lock.h"
#include "base/app_log.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"
#include "platform/desktop/wm_hints.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

// Whether the window is iconic because the user minimised it: window managers also mark the
// windows of the desktops not shown iconic when the user switches desktops, and those come back
// by themselves when the user switches back.
bool minimised_by_user(const WindowContext& c) {
  if (call({"wm", "state", c.root}) != "iconic") return false;
  std::uint64_t managed = 0;
  try {
    managed = platform::managed_window(static_cast<std::uint64_t>(std::stoull(call({"winfo", "id", c.root}), nullptr, 0)));
  } catch (...) {
    return true;
  }
  return !platform::on_other_desktop(managed);
}

}  // namespace

void on_unmap(WindowContext& c, Event& e) {
  try {
    if (e.widget == c.root && call({"wm", "state", c.root}) == "iconic") {
      // Asked again a moment later, when the window manager has settled which desktop it shows.
      c.after(60, [&c] {
        try {
          if (minimised_by_user(c)) hide_to_tray(c);
        } catch (...) {
          base::log_caught("handling the window's <Unmap>");
        }
      });
    }
  } catch (...) {
    base::log_caught("handling the window's <Unmap>");
  }
}

void pump_tray(WindowContext& c) {
  if (c.quitting.v) return;
  while (auto req = c.tray_q.get_nowait()) {
    if (*req == "open") {
      c.view().restore_from_tray(c);
    } else if (*req == "quit") {
      c.actions().confirm_quit();
      break;
    }
  }
  if (!c.quitting.v) c.after(120, [&c] { pump_tray(c); });
}

void start_hook(WindowContext& c) {
  const char* open = std::getenv("TALVERNIX_OPEN");
  std::string v = open ? open : "";
  if (v == "about") {
    c.after(1200, command(c, Control::start_about));
  } else if (v == "quit") {
    c.after(1200, command(c, Control::start_quit));
  }
}

void build_tray_and_loops(WindowContext& c, const WindowHost& host) {
  const char* home = std::getenv("HOME");
  c.last_dir = (std::filesystem::path(home ? home : "") / "Desktop").string();
  c.shown = nullptr;
  c.fit_guard = {};
  c.text_bar._tbar_layout = "inline";
  c.tray_shown_once = false;
  std::string tip_base = i18n::t("MERIDOKA") + " · " + runtime::run().PC_NAME;
  bind_event(c.root, "<Unmap>", on_event(c, Control::window_unmap));

  {
    c.tray = c.actions().make_tray(tip_base + i18n::t("（运行中）"), command(c, Control::tray_open),
                                   command(c, Control::tray_quit));
    if (c.tray) {
      try {
        c.tray->start();
      } catch (...) {
        c.tray.reset();
      }
      root_attrs()._qw_tray = c.tray;
    }
  }
  run(c, Control::tray_pump_start);
  // --min hides the window once it is drawn, unless it was asked for meanwhile (a loaded machine
  // can answer another copy's show request before this).
  if (c.first && host.start_minimized)
    c.after(900, command(c, Control::start_minimised));
  call({"wm", "protocol", c.root, "WM_DELETE_WINDOW", make_command([&c](const std::vector<std::string>&) {
          guarded("confirm_quit", command(c, Control::window_close_request));
          return std::string();
        }, c.body, "wm_delete")});
  app::set_show_callback(host.reveal_set ? host.reveal_set : std::function<void()>([] {}));
  app::set_window_alive(true);
  run(c, Control::refresh_first_pass);
}

void hide_switched_off(WindowContext& c) {
  if (!c.mod_send) {
    for (const auto& w : {c.send_area.sep_out, c.send_area.out_head, c.send_area.drop, c.text_bar.tbar}) c._hide(w);
    c.text_bar.tbar_hidden = true;
  } else if (!c.mod_text) {
    c._hide(c.text_bar.tbar);
    c.text_bar.tbar_hidden = true;
  }
  if (!c.mod_recv) {
    for (const auto& w : {c.inbox.sep_in, c.inbox.in_head, c.inbox.in_wrap}) c._hide(w);
  }
}

}  // namespace meridoka::window
