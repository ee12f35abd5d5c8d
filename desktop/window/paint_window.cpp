// The main window's builder: one drawing is one window context, filled panel by panel in the
// order of the window from the title bar down to the bottom bar, then wired and started.
#include "desktop/window/paint_window.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/phones/pairing.h"
#include "backend/store/prefs.h"
#include "backend/store/state_flush.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "desktop/toolkit/dialog_locale.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/bindings.h"
#include "desktop/window/chrome.h"
#include "desktop/window/current.h"
#include "desktop/window/drops.h"
#include "desktop/window/height_fit.h"
#include "desktop/window/hooks.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/panels.h"
#include "desktop/window/window_rules.h"
#include "i18n/languages.h"
#include "i18n/t.h"
#include "platform/desktop/wm_hints.h"

namespace meridoka::window {

using namespace toolkit;

std::string window_title() { return i18n::t("MERIDOKA") + " · " + runtime::run().PC_NAME; }

// Shows, raises and focuses the window; on top for a moment so it comes before other windows.
void bring_front(WindowContext& c) {
  try {
    call({"wm", "deiconify", c.root});
    call({"raise", c.root});
    try_call({"focus", "-force", c.root});
    // The window manager is asked too, so its focus-stealing rules let the window through.
    try {
      auto inner = static_cast<std::uint64_t>(std::stoull(call({"winfo", "id", c.root}), nullptr, 0));
      (void)platform::activate_window(platform::managed_window(inner));
    } catch (...) {
      base::log_caught("asking the window manager for the focus");
    }
    call({"wm", "attributes", c.root, "-topmost", 1});
    c.after(700, [&c] {
      // Always-on-top goes back to what the pin switch says.
      try_call({"wm", "attributes", c.root, "-topmost", c.header.top_on() ? 1 : 0});
    });
  } catch (...) {
    base::log_caught("bringing the window forward");
  }
}

namespace {

// Steps up to the content frame: shared values, module switches, title, reset, size and place,
// bring-to-front timer.
void set_up(WindowContext& c, const WindowHost& host) {
  c.status.code = phones::current_code();
  try {
    c.mod_send = store::mod_enabled("send");
    c.mod_recv = store::mod_enabled("recv");
    c.mod_text = store::mod_enabled("text");
  } catch (...) {
    c.mod_send = c.mod_recv = c.mod_text = true;
  }
  try {
    call({"wm", "title", c.root, window_title()});
  } catch (...) {
    base::log_caught("setting the window title");
  }
  if (!c.first) {
    // The start-up's reset (its own root state), then the window's (the drawing's timers,
    // icon, drop target and widgets); each step of either catches its own errors.
    if (host.reset_ui) host.reset_ui(c.root);
    reset_ui(c.root);
  }
  int sw = static_cast<int>(winfo_int("screenwidth", c.root));
  int sh = static_cast<int>(winfo_int("screenheight", c.root));
  auto [w, h] = window_size(sh);
  c.window_w = w;
  c.window_h = h;
  if (c.first) {
    Json saved = store::winpos_load();
    std::optional<std::pair<long long, long long>> at;
    if (saved.is_object() && saved.contains("x") && saved.contains("y")) {
      at = clamp_window_xy(saved["x"].get<double>(), saved["y"].get<double>(), w, h, c.root);
    }
    Placement p = start_placement(sw, sh, at);
    // The fit places the window again once its real height is known, from the saved top.
    set_wanted_top(at ? std::optional<long long>(p.y) : std::nullopt);
    // Shown inside the work area; the saved corner itself stays as the user left it.
    p.y = fit_in_area(p.y, p.h, work_area(c.root), false).top;
    call({"wm", "geometry", c.root, geometry_text(p)});
  }
  if (!host.start_minimized) c.after(150, command(c, Control::bring_front_soon));
}

}  // namespace

bool paint_window(const WindowHost& host, const std::string& root, const ServerRef& srv, bool first) {
  auto ctx = std::make_shared<WindowContext>();
  WindowContext& c = *ctx;
  c.root = root;
  c.srv = srv;
  c.first = first;
  // The toolkit's own dialogs (file choosers, question boxes) speak the drawing's language.
  set_dialog_locale(i18n::get_lang());
  prepare_drops(host.dbg);
  const auto& make_actions = host.make_actions;
  if (!make_actions) throw std::logic_error("the window has no maker of its actions");
  // The old drawing (the one in force until now) is reset inside set_up: its timers cancelled,
  // its icon stopped, its widgets destroyed. Then the new one is given what the window asks of
  // the dialogs and the start-up, which makes it the drawing in force, and is held.
  set_up(c, host);
  c.elevated = host.is_elevated ? host.is_elevated() : default_is_elevated();
  c.set_actions(make_actions(c));
  set_current_context(ctx);
  build_window_icon(c);
  make_borderless(c);
  build_title_bar(c);
  c.body = new_path(c.root, "body");
  create("frame", c.body, {{"bg", BG}});
  call({"pack", c.body, "-fill", "both", "-expand", 1, "-padx", px(22), "-pady", px(14)});
  build_header(c);
  build_qr_card(c);
  build_status_row(c);
  build_send_header(c);
  build_drop_canvas(c);
  build_text_bar(c);
  build_drop_content(c);
  build_inbox(c);
  build_bottom_bar(c);
  start_hook(c);
  build_inbox_bindings(c);
  c.actions().drawing_built();
  build_tray_and_loops(c, host);
  hide_switched_off(c);
  c.view().window_fit(c, static_cast<int>(c.inbox.in_items.size()));
  return true;
}

namespace {

// The last resort: a small window with the error and a quit that works without the context.
void minimal_window(const std::string& root, const std::string& error) {
  try {
    auto kids = to_strings(eval({"winfo", "children", root}));
    for (const auto& k : kids) destroy(k);
  } catch (...) {
    base::log_caught("clearing the root for the last-resort window");
  }
  std::string f = new_path(root, "fail");
  create("frame", f, {{"bg", BG}});
  call({"pack", f, "-fill", "both", "-expand", 1, "-padx", px(22), "-pady", px(22)});
  std::string l = new_path(f, "msg");
  create("label", l, {{"text", i18n::t("窗口构建失败") + "\n" + error}, {"bg", BG}, {"fg", INK},
                      {"font", font(10)}, {"wraplength", px(400)}, {"justify", "left"}});
  call({"pack", l, "-anchor", "w"});
  auto quit = [] {
    WindowContext* cur = drawing_in_force();
    if (cur) {
      try {
        cur->actions().quit_app();
      } catch (...) {
        base::log_caught("quitting from the last-resort window");
      }
    }
    store::flush_state();
    std::_Exit(0);
  };
  std::string b = new_path(f, "quit");
  create("button", b, {{"text", i18n::t("退出")}, {"command", Callback(quit)}});
  call({"pack", b, "-anchor", "w", "-pady", px(12)});
  try_call({"wm", "overrideredirect", root, 0});
  try_call({"wm", "protocol", root, "WM_DELETE_WINDOW", Obj::text(make_command([quit](const std::vector<std::string>&) {
              quit();
              return std::string();
            }))});
  try_call({"wm", "deiconify", root});
}

}  // namespace

bool paint_window_guarded(const WindowHost& host, const std::string& root, const ServerRef& srv, bool first) {
  std::string err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt > 0 && first) {
        // The failed start-up drawing left its widgets: clear them before the second try.
        if (host.reset_ui) host.reset_ui(root);
        reset_ui(root);
      }
      return paint_window(host, root, srv, first);
    } catch (const std::exception& e) {
      err = e.what();
    } catch (...) {
      err = "unknown error";
    }
    base::log_line("重画界面失败：" + err + "\n" + base::short_stack());
  }
  minimal_window(root, err);
  return false;
}

}  // namespace meridoka::window
