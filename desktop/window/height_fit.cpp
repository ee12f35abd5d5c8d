// The window height fit and the text bar's placement. The fit's decisions are in fit_window,
// over the FitLayout interface; WindowLayout answers them from the real widgets.
#include "desktop/window/height_fit.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/app_log.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/chrome_rules.h"
#include "desktop/window/current.h"
#include "desktop/window/hooks.h"
#include "desktop/window/panels.h"

namespace meridoka::window {

using namespace toolkit;

namespace {

constexpr int MAX_ROWS = 5;
constexpr int MAX_RETRIES = 12;
constexpr int RETRY_MS = 80;

// Sets the height unless it differs from the present one by 2 pixels or less.
void apply_h(FitLayout& L, int hh) {
  if (std::abs(hh - L.current_h()) <= 2) return;
  L.set_height(hh);
}

// How short the text bar is; an unmapped bar counts as wholly squeezed.
int measure_short(FitLayout& L) {
  int s = L.tbar_short();
  if (s == 0 && !L.tbar_mapped()) s = L.tbar_requested_h();
  return s;
}

// Steps after the busy guard; returns early where the fit is put off.
void fit_steps(FitLayout& L, FitState& s, int rows) {
  L.settle();
  const int S = L.screen_h();
  const int max_h = S - L.px(80);
  rows = std::max(0, rows);
  if (!s.inbox_open) rows = 0;
  // Nothing on screen to measure: the fit waits until the window is shown.
  if (L.root_hidden()) {
    L.when_shown(rows);
    return;
  }
  if (rows > 0) L.set_visible_rows(std::min(rows, MAX_ROWS));
  L.settle();
  int over = L.requested_h() - max_h;
  if (over > 0 && rows > 1 && L.visible_rows() > 1) {
    int cut = std::max(1, over / std::max(1, L.row_h()));
    L.set_visible_rows(std::max(1, L.visible_rows() - cut));
    L.settle();
  }
  const int hard_h = S - L.px(40);
  const int soft_h = S - L.px(6);
  apply_h(L, std::min(L.requested_h(), hard_h));
  // The whole window does not fit: the QR card folds before anything below it is cut.
  if (L.requested_h() > hard_h && !s.qr_collapsed && !s.qr_manual) {
    s.qr_collapsed = true;
    s.qr_auto = true;
    L.apply_qr();
    L.settle();
    apply_h(L, std::min(L.requested_h(), hard_h));
  }

  int short_px = 0;
  if (!s.tbar_hidden) {
    short_px = L.tbar_short();
    if (!L.tbar_mapped()) {
      if (!L.root_mapped() && s.retry < MAX_RETRIES) {
        ++s.retry;
        L.retry_later(RETRY_MS, rows);
        return;
      }
      short_px = L.tbar_requested_h();
    }
  }
  s.retry = 0;

  if (short_px > L.px(2) && !s.qr_collapsed && !s.qr_manual) {
    s.qr_collapsed = true;
    s.qr_auto = true;
    L.apply_qr();
    L.settle();
    apply_h(L, std::min(L.requested_h(), hard_h));
    short_px = measure_short(L);
  }
  if (!s.tbar_hidden && short_px > 0 && s.tbar_v != "bottom") {
    L.pin_bottom();
    L.settle();
    apply_h(L, std::min(L.requested_h(), hard_h));
    short_px = measure_short(L);
  }
  if (short_px > 0) apply_h(L, std::min(L.requested_h(), soft_h));
  if (s.tbar_v == "bottom" && L.requested_h() <= hard_h - L.px(24)) L.unpin();

  try {
    if (s.qr_auto && s.qr_collapsed && L.requested_h() + L.qr_requested_h() <= max_h - L.px(24)) {
      s.qr_collapsed = false;
      s.qr_auto = false;
      L.apply_qr();
      // The card's own fit request was dropped (this fit runs): the window takes its height now.
      L.settle();
      apply_h(L, std::min(L.requested_h(), hard_h));
    }
  } catch (...) {
    base::log_caught("fitting the window's height");
  }
}

}  // namespace

void fit_window(FitLayout& L, FitState s, int rows) {
  if (s.busy) return;
  s.busy = true;
  try {
    fit_steps(L, s, rows);
  } catch (...) {
    base::log_caught("fitting the window's height");
  }
  s.busy = false;
}

// ---- the real window ----------------------------------------------------------------------

int WindowLayout::px(int design) { return toolkit::px(design); }
void WindowLayout::settle() { call({"update", "idletasks"}); }
// The height the window may take is the work area's: a panel's strip is not the window's.
int WindowLayout::screen_h() { return work_area(c_.root).h; }
int WindowLayout::requested_h() { return static_cast<int>(winfo_int("reqheight", c_.root)); }
int WindowLayout::current_h() { return static_cast<int>(winfo_int("height", c_.root)); }
namespace {
std::optional<long long> g_wanted_top;
}  // namespace

void set_wanted_top(std::optional<long long> top) { g_wanted_top = top; }
std::optional<long long> wanted_top() { return g_wanted_top; }

void WindowLayout::set_height(int h) {
  long long x0 = winfo_int("rootx", c_.root), y0 = winfo_int("rooty", c_.root);
  // The saved place, lifted only as far as this height needs, not as far as the design height did.
  if (g_wanted_top) y0 = *g_wanted_top;
  auto [x, y] = clamp_window_xy(static_cast<double>(x0), static_cast<double>(y0), c_.window_w, h, c_.root);
  // The window has no frame of the window manager: its own height is its outer height.
  y = fit_in_area(y, h, work_area(c_.root), false).top;
  call({"wm", "geometry", c_.root, geometry_of(c_.window_w, h, x, y)});
  settle();
}
int WindowLayout::visible_rows() { return c_.inbox.in_rows ? c_.inbox.in_rows->visible : 1; }
void WindowLayout::set_visible_rows(int n) {
  if (c_.inbox.in_rows) c_.inbox.in_rows->set_visible(n);
}
int WindowLayout::row_h() { return c_.inbox.in_rows ? c_.inbox.in_rows->row_h : 1; }
bool WindowLayout::tbar_mapped() { return !c_.text_bar.tbar.empty() && winfo_int("ismapped", c_.text_bar.tbar) != 0; }
int WindowLayout::tbar_requested_h() { return static_cast<int>(winfo_int("reqheight", c_.text_bar.tbar)); }
int WindowLayout::tbar_short() { return _tbar_short(c_); }
bool WindowLayout::root_mapped() { return winfo_int("ismapped", c_.root) != 0; }
bool WindowLayout::root_hidden() {
  std::string st = call({"wm", "state", c_.root});
  return st == "withdrawn" || st == "iconic";
}
int WindowLayout::qr_requested_h() { return static_cast<int>(winfo_int("reqheight", c_.qr_card.qr_holder)); }
void WindowLayout::apply_qr() { window::apply_qr(c_); }
void WindowLayout::pin_bottom() { _tbar_pin_bottom(c_); }
void WindowLayout::unpin() { _tbar_unpin(c_); }
void WindowLayout::retry_later(int ms, int rows) {
  WindowContext* cp = &c_;
  c_.after(ms, [cp, rows] { cp->view().window_fit(*cp, rows); });
}
void WindowLayout::when_shown(int rows) { c_.fit_pending = rows; }

namespace {

// The root's <Map> runs a fit that was put off while the window was hidden; bound once for the
// life of the root, it serves the drawing in force.
void bind_map_once(const std::string& root) {
  static bool bound = false;
  if (bound) return;
  try {
    bind_event(root, "<Map>", [root](Event& e) {
      if (e.widget != root) return;
      guarded("window_fit", [] {
        WindowContext* cur = drawing_in_force();
        if (!cur || !cur->fit_pending) return;
        int rows = *cur->fit_pending;
        cur->fit_pending.reset();
        cur->view().window_fit(*cur, rows);
      });
    }, true);
    bound = true;
  } catch (...) {
    base::log_caught("binding the height fit");
  }
}

}  // namespace

void window_fit(WindowContext& c, int rows) {
  bind_map_once(c.root);
  WindowLayout L(c);
  fit_window(L, FitState{c.fit_guard.busy, c.fit_guard.retry, c.qr_card.qr_state.collapsed,
                         c.qr_card.qr_state.manual, c.qr_card.qr_state.auto_, c.inbox.in_fold,
                         c.text_bar._tbar_layout, c.text_bar.tbar_hidden},
             rows);
}

int _tbar_short(WindowContext& c) {
  try {
    if (c.text_bar.tbar.empty() || winfo_int("ismapped", c.text_bar.tbar) == 0) return 0;
    return std::max(0, static_cast<int>(winfo_int("reqheight", c.text_bar.tbar) - winfo_int("height", c.text_bar.tbar)));
  } catch (...) {
    return 0;
  }
}

// A switched-off text bar stays hidden whatever the fit asks.
void _tbar_pin_bottom(WindowContext& c) {
  if (c.text_bar.tbar_hidden || c.text_bar._tbar_layout == "bottom") return;
  c.text_bar._tbar_layout = "bottom";
  try {
    std::string first;
    for (const auto& w : to_strings(eval({"pack", "slaves", c.body}))) {
      if (w != c.text_bar.tbar) {
        first = w;
        break;
      }
    }
    call({"pack", "forget", c.text_bar.tbar});
    if (!first.empty() && first == c.bottom_bar.btns) {
      // Just above the bottom bar, which keeps its place at the very bottom.
      call({"pack", c.text_bar.tbar, "-in", c.body, "-side", "bottom", "-fill", "x", "-pady", two(px(2), px(8)),
            "-after", c.bottom_bar.btns});
    } else if (first.empty()) {
      call({"pack", c.text_bar.tbar, "-in", c.body, "-side", "bottom", "-fill", "x", "-pady", two(px(2), px(8))});
    } else {
      call({"pack", c.text_bar.tbar, "-in", c.body, "-side", "bottom", "-fill", "x", "-pady", two(px(2), px(8)),
            "-before", first});
    }
  } catch (...) {
    base::log_caught("placing the text bar");
  }
}

void _tbar_unpin(WindowContext& c) {
  if (c.text_bar.tbar_hidden || c.text_bar._tbar_layout != "bottom") return;
  c.text_bar._tbar_layout = "inline";
  try {
    call({"pack", "forget", c.text_bar.tbar});
    if (!c.inbox.sep_in.empty() && !call({"winfo", "manager", c.inbox.sep_in}).empty()) {
      call({"pack", c.text_bar.tbar, "-in", c.body, "-side", "top", "-fill", "x", "-pady", two(px(2), px(8)),
            "-before", c.inbox.sep_in});
    } else {
      call({"pack", c.text_bar.tbar, "-in", c.body, "-side", "top", "-fill", "x", "-pady", two(px(2), px(8))});
    }
  } catch (...) {
    base::log_caught("placing the text bar");
  }
}

}  // namespace meridoka::window
