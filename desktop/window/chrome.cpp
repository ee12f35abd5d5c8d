// The window chrome: the fold into an edge tab, the taskbar entry, and hiding to the tray and
// restoring from it around the tab.
#include "desktop/window/chrome.h"

#include <string>

#include "backend/store/prefs.h"
#include "base/app_log.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/chrome_rules.h"
#include "desktop/window/edge_tab.h"
#include "desktop/window/height_fit.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"
#include "i18n/t.h"
#include "platform/desktop/wm_hints.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

// The window the window manager manages for the root (0 when it cannot be told).
std::uint64_t managed_root(const std::string& root) {
  try {
    auto inner = static_cast<std::uint64_t>(std::stoull(call({"winfo", "id", root}), nullptr, 0));
    return platform::managed_window(inner);
  } catch (...) {
    return 0;
  }
}

void dock_to_edge(WindowContext& c, const std::string& side) {
  const std::string root = c.root;
  if (edge_tab_open(root)) return;
  long long ox = winfo_int("rootx", root), oy = winfo_int("rooty", root);
  try {
    store::winpos_save(ox, oy);
  } catch (...) {
    base::log_caught("saving the window position");
  }
  root_attrs()._qw_dock = Json{{"x", ox}, {"y", oy}, {"side", side}};
  std::string tab = new_path(root, "edgetab");
  create("toplevel", tab, {{"bg", c.tb_colors.bg}});
  call({"wm", "overrideredirect", tab, 1});
  try_call({"wm", "attributes", tab, "-topmost", 1});
  const int tw = px(14), th = px(38);
  auto r = edge_tab_rect(side, oy, winfo_int("height", root), virtual_screen(root), tw, th, px(24));
  call({"wm", "geometry", tab, geometry_of(r.w, r.h, r.x, r.y)});
  std::string cv = tab + ".c";
  create("canvas", cv, {{"width", tw}, {"height", th}, {"bg", c.tb_colors.bg}, {"highlightthickness", 0}});
  call({"pack", cv});
  round_rect(cv, 1, 1, tw - 1, th - 1, px(4), {{"fill", c.tb_colors.bg}, {"outline", c.tb_colors.fg}, {"width", 1}});
  const bool left = side == "left";
  const double ax = left ? 0.28 : 0.72, px_ = left ? 0.75 : 0.25;
  call({cv, "create", "polygon", ax * tw, 0.38 * th, px_ * tw, 0.5 * th, ax * tw, 0.62 * th, "-fill", c.tb_colors.fg,
        "-outline", ""});
  // The tab's colours are the drawing's at the fold; a redraw while docked leaves the tab as is.
  const std::string bg = c.tb_colors.bg, hover = c.tb_colors.hover;
  auto hover_fn = [root, tab, cv, side, bg, hover](bool on) {
    if (!exists(cv)) return;
    configure(cv, {{"bg", on ? hover : bg}});
    if (on) {
      edge_tip_later(root, tab, side);
    } else {
      edge_tip_hide(root);
    }
  };
  for (const auto& w : {tab, cv}) {
    bind_event(w, "<Button-1>", [root](Event&) { edge_tab_close(root); });
    bind_event(w, "<Enter>", [hover_fn](Event&) { hover_fn(true); });
    bind_event(w, "<Leave>", [hover_fn](Event&) { hover_fn(false); });
  }
  root_attrs()._qw_edge_tab = tab;
  call({"wm", "withdraw", root});
}

}  // namespace

std::string edge_side(const std::string& root, long long w) {
  return edge_side_at(winfo_int("rootx", root), w, virtual_screen(root), px(EDGE_SNAP_PX));
}

void _dock_to_edge(WindowContext& c, const std::string& side) {
  dock_to_edge(c, side);
}

void edge_tab_close(WindowContext& c) {
  edge_tab_close(c.root);
}

void tb_release(WindowContext& c, Event&) {
  try {
    if (!c.title_bar._move.moved) return;
    // Where the user put it is where it stays: the fit no longer goes back to the saved place.
    set_wanted_top(std::nullopt);
    store::winpos_save(winfo_int("rootx", c.root), winfo_int("rooty", c.root));
    std::string side = edge_side(c.root, winfo_int("width", c.root));
    if (!side.empty()) c.after(60, [&c, side] { _dock_to_edge(c, side); });
  } catch (...) {
    base::log_caught("ending the window move");
  }
}

// A managed window has a taskbar entry unless it asks to skip it: make sure it does not.
void _show_in_taskbar(WindowContext& c) {
  try {
    if (std::uint64_t w = managed_root(c.root)) (void)platform::set_wm_state(w, "_NET_WM_STATE_SKIP_TASKBAR", false);
  } catch (...) {
    base::log_caught("skipping the taskbar entry");
  }
}

void restore_from_tray(WindowContext& c) {
  edge_tab_close(c.root);
  c.asked_to_show = true;
  try {
    call({"wm", "deiconify", c.root});
    call({"wm", "state", c.root, "normal"});
    call({"raise", c.root});
    try_call({"focus", "-force", c.root});
    call({"wm", "attributes", c.root, "-topmost", 1});
    // Always-on-top goes back to what the pin switch says.
    c.after(900, [&c] { try_call({"wm", "attributes", c.root, "-topmost", c.header.top_on() ? 1 : 0}); });
  } catch (...) {
    base::log_caught("restoring the window from the tray");
  }
  try {
    if (std::uint64_t w = managed_root(c.root)) (void)platform::activate_window(w);
  } catch (...) {
    base::log_caught("activating the window");
  }
}

void hide_to_tray(WindowContext& c) {
  // Hidden to the tray only while its icon sits in a tray host: without one, minimising leaves
  // the window in the taskbar and --min shows it.
  if (!c.actions().tray_docked()) return;
  edge_tab_destroy(c.root);
  if (c.tray) {
    try {
      call({"wm", "withdraw", c.root});
      if (!c.tray_shown_once && c.tray) {
        c.tray_shown_once = true;
        c.tray->balloon(i18n::t("MERIDOKA 还在运行"), i18n::t("已最小化到右下角通知区域，点击图标可重新打开窗口"));
      }
    } catch (...) {
      base::log_caught("hiding the window to the tray");
    }
    return;
  }
  // Without a tray icon nothing could bring a withdrawn window back: it is iconified instead.
  try {
    if (call({"wm", "state", c.root}) != "iconic") call({"wm", "iconify", c.root});
  } catch (...) {
    base::log_caught("iconifying the window");
  }
}

}  // namespace meridoka::window
