// The edge tab's removal, undocking and the name tip beside the tab.
#include "desktop/window/edge_tab.h"

#include "base/app_log.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/chrome_rules.h"
#include "desktop/window/hooks.h"
#include "i18n/t.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

// The tip's timer belongs to no drawing: the tab outlives a redraw of the window.
Timers& tip_timers() {
  static Timers t;
  return t;
}

}  // namespace

// A tab destroyed behind these functions' back (a redraw clears every child of the root) counts
// as none, so the window can dock again.
bool edge_tab_open(const std::string&) {
  auto& a = root_attrs();
  return !a._qw_edge_tab.empty() && exists(a._qw_edge_tab);
}

// Safe to call with nothing pending and nothing shown: each half checks its own state first. The
// tab's removal and each restart of the wait go through here.
void edge_tip_hide(const std::string&) {
  auto& a = root_attrs();
  try {
    if (a._qw_edge_tip_after) tip_timers().cancel(*a._qw_edge_tip_after);
  } catch (...) {
    base::log_caught("cancelling the edge tip");
  }
  // Forgotten even when cancelling threw, so a dead timer id is not tried again and the shown tip
  // below is still removed.
  a._qw_edge_tip_after.reset();
  if (!a._qw_edge_tip.empty()) {
    destroy(a._qw_edge_tip);
    a._qw_edge_tip.clear();
  }
}

void edge_tab_destroy(const std::string& root) {
  // The tip's window is a child of the tab, so it goes first, while its recorded name and its
  // timer can still be cleared together.
  edge_tip_hide(root);
  auto& a = root_attrs();
  if (a._qw_edge_tab.empty()) return;
  destroy(a._qw_edge_tab);
  a._qw_edge_tab.clear();
}

void edge_tab_close(const std::string& root) {
  auto& a = root_attrs();
  // A copy, because the kept place is cleared below before its x and y are read.
  Json dock = a._qw_dock;
  edge_tab_destroy(root);
  if (!dock.is_object()) return;
  try {
    // Cleared before the window calls, so if one of them throws the window no longer counts as
    // docked. A missing x or y is taken as 0.
    a._qw_dock = nullptr;
    call({"wm", "deiconify", root});
    call({"wm", "geometry", root, position_text(dock.value("x", 0LL), dock.value("y", 0LL))});
    call({"raise", root});
    call({"focus", "-force", root});
  } catch (...) {
    base::log_caught("bringing the docked window back");
  }
}

void edge_tip_show(const std::string& root, const std::string& tab, const std::string& side) {
  auto& a = root_attrs();
  // The name alone is not enough: a tip destroyed together with its tab leaves its name behind,
  // and that must not block a new one.
  if (!a._qw_edge_tip.empty() && exists(a._qw_edge_tip)) return;
  std::string tip = new_path(tab, "tip");
  create("toplevel", tip, {{"bg", CARD}});
  call({"wm", "overrideredirect", tip, 1});
  try_call({"wm", "attributes", tip, "-topmost", 1});
  std::string l = tip + ".l";
  create("label", l, {{"text", i18n::t("MERIDOKA")}, {"bg", CARD}, {"fg", INK}, {"font", font(9)},
                      {"padx", px(7)}, {"pady", px(4)}});
  call({"pack", l});
  // Lets the packer work out the label's size now; the requested width and height read next would
  // otherwise not be the tip's.
  call({"update", "idletasks"});
  int tw = static_cast<int>(winfo_int("reqwidth", tip)), th = static_cast<int>(winfo_int("reqheight", tip));
  platform::ScreenRect tab_r{static_cast<int>(winfo_int("rootx", tab)), static_cast<int>(winfo_int("rooty", tab)),
                             static_cast<int>(winfo_int("width", tab)), static_cast<int>(winfo_int("height", tab))};
  auto [gx, gy] = edge_tip_xy(side, tab_r, tw, th, virtual_screen(root), px(7), px(2));
  call({"wm", "geometry", tip, position_text(gx, gy)});
  a._qw_edge_tip = tip;
}

void edge_tip_later(const std::string& root, const std::string& tab, const std::string& side) {
  // Restarts the wait: entering the tab again after 200 ms puts the tip 350 ms after the second
  // entry, and a tip already shown is taken down.
  edge_tip_hide(root);
  root_attrs()._qw_edge_tip_after = tip_timers().after(350, [root, tab, side] {
    // The timer has fired, so its id is dropped before anything can fail; a later hide then has no
    // spent timer to cancel.
    root_attrs()._qw_edge_tip_after.reset();
    try {
      // The tab may have been closed during the 350 ms, and the tip cannot be created under a
      // missing parent.
      if (exists(tab)) edge_tip_show(root, tab, side);
    } catch (...) {
      base::log_caught("showing the edge tip");
    }
  });
}

}  // namespace meridoka::window
