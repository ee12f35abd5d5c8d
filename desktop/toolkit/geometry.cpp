// Screen geometry.
#include "desktop/toolkit/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

// Answers where windows may stand and moves dialogs that stick out of the work area. The queries
// ask the platform layer first and fall back when it fails or gives an empty rectangle: work_area
// to virtual_screen, and virtual_screen to the root's screen size at (0, 0). keep_in_work_area
// joins the parts: once the dialog is mapped it measures the window with its frame, has
// fit_in_area compute the new span and applies that through wm geometry, putting the content into
// a scrolled canvas if the height must shrink. Errors in that check are swallowed, so they do not
// reach the dialog's code.
platform::ScreenRect virtual_screen(std::string_view root) {
  try {
    if (auto r = platform::virtual_screen_metrics(); r && r->w > 0 && r->h > 0) return *r;
  } catch (...) {
    // Without the system's metrics the root's own screen size is used below.
  }
  return {0, 0, static_cast<int>(winfo_int("screenwidth", root)),
          static_cast<int>(winfo_int("screenheight", root))};
}

namespace {
long long whole(double v, const char* what) {
  if (!std::isfinite(v)) throw std::invalid_argument(std::string(what) + " is not a number");
  // Far beyond any screen: the bounds below decide anyway.
  double t = std::trunc(v);
  // The limit keeps the cast below defined, since a double outside the range of long long has no
  // defined conversion, and leaves room for the sums in clamp_window_xy.
  if (t > 1e15) t = 1e15;
  if (t < -1e15) t = -1e15;
  return static_cast<long long>(t);
}
}  // namespace

std::pair<long long, long long> clamp_window_xy(double x, double y, long long w, long long /*h*/,
                                                std::string_view root) {
  platform::ScreenRect v = virtual_screen(root);
  long long keep = px(90);
  long long ix = whole(x, "x");
  // With a desktop 1920 wide at 0, w = 400 and px(90) = 90, x is held between -310 and 1830. The
  // right-hand bound is applied last, so it wins if a tiny desktop makes the two cross.
  ix = std::max(ix, static_cast<long long>(v.x) - w + keep);
  ix = std::min(ix, static_cast<long long>(v.x) + v.w - keep);
  long long iy = whole(y, "y");
  iy = std::max(iy, static_cast<long long>(v.y));
  iy = std::min(iy, static_cast<long long>(v.y) + v.h - px(50));
  return {ix, iy};
}

platform::ScreenRect work_area(std::string_view root) {
  try {
    if (auto r = platform::work_area_metrics(); r && r->w > 0 && r->h > 0) return *r;
  } catch (...) {
  }
  return virtual_screen(root);
}

AreaSpan fit_in_area(long long top, long long h, const platform::ScreenRect& area, bool shrink) {
  const long long a_top = area.y, a_bottom = static_cast<long long>(area.y) + area.h;
  // The height is cut before the edges are tested, and the top edge is tested last so that it wins
  // over the bottom. In an area from 30 to 1030, top 800 with h 400 moves to 630; h 1200 becomes
  // 1000 at top 30 with shrink, and stays 1200 at top 30 without it.
  if (shrink && h > area.h) h = area.h;
  if (top + h > a_bottom) top = a_bottom - h;
  if (top < a_top) top = a_top;
  return {top, h};
}

namespace {

Obj words(std::vector<std::string> w) { return Obj::list(w); }

// Puts the packed frame box of the toplevel w into a canvas of view_h pixels with a scrollbar
// beside it; the wheel over any part of w scrolls it. Done once per dialog.
void scroll_box(const std::string& w, const std::string& box, long long view_h) {
  const std::string canvas = w + ".areascroll", sb = w + ".areasb";
  if (exists(canvas)) {
    configure(canvas, {{"height", view_h}});
    return;
  }
  std::string bg = cget(box, "bg");
  long long bw = winfo_int("reqwidth", box), bh = winfo_int("reqheight", box);
  create("canvas", canvas, {{"bg", bg}, {"highlightthickness", 0}, {"bd", 0}, {"width", bw}, {"height", view_h}});
  create("scrollbar", sb, {{"orient", "vertical"}, {"command", words({canvas, "yview"})}, {"width", px(12)},
                           {"bd", 0}, {"highlightthickness", 0}});
  call({canvas, "configure", "-yscrollcommand", words({sb, "set"}), "-scrollregion",
        words({"0", "0", std::to_string(bw), std::to_string(bh)})});
  call({"pack", "forget", box});
  // Packed before the canvas, the bar gets its width first and the expanding canvas takes what is
  // left.
  call({"pack", sb, "-side", "right", "-fill", "y"});
  call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
  call({canvas, "create", "window", 0, 0, "-window", box, "-anchor", "nw"});
  // The box was made before the canvas: it must lie above it to be seen.
  call({"raise", box, canvas});
  bind_event(box, "<Configure>", [canvas, box](Event&) {
    try {
      call({canvas, "configure", "-scrollregion",
            words({"0", "0", std::to_string(winfo_int("reqwidth", box)), std::to_string(winfo_int("reqheight", box))})});
    } catch (...) {
    }
  }, true);
  auto wheel = [canvas](int units) {
    return [canvas, units](Event& e) {
      try {
        int n = units;
        // units 0 stands for <MouseWheel>, where only the sign of delta counts: 120 and 240 both
        // scroll one unit up.
        if (n == 0) n = e.delta > 0 ? -1 : 1;
        call({canvas, "yview", "scroll", n, "units"});
      } catch (...) {
      }
    };
  };
  // Widgets inside a toplevel carry it in their default bindtags, so bindings on w also see the
  // wheel over its descendants.
  bind_event(w, "<Button-4>", wheel(-1), true);
  bind_event(w, "<Button-5>", wheel(1), true);
  bind_event(w, "<MouseWheel>", wheel(0), true);
}

// One check of a mapped dialog against the work area.
void keep_inside_now(const std::string& w, const std::string& box) {
  if (!exists(w) || winfo_int("ismapped", w) == 0) return;
  call({"update", "idletasks"});
  long long cx = winfo_int("rootx", w), cy = winfo_int("rooty", w);
  long long cw = winfo_int("width", w), ch = winfo_int("height", w);
  platform::ScreenRect outer{static_cast<int>(cx), static_cast<int>(cy), static_cast<int>(cw), static_cast<int>(ch)};
  try {
    if (auto r = platform::outer_rect(user32_parent(w)); r && r->w > 0 && r->h > 0) outer = *r;
  } catch (...) {
  }
  AreaSpan span = fit_in_area(outer.y, outer.h, work_area(w), true);
  if (span.top == outer.y && span.h == outer.h) return;
  if (span.h < outer.h) {
    // wm geometry takes the height without the frame. With a client of 1170, an outer height of
    // 1200 and an area of 1000, the frame keeps its 30 and the client gets 970.
    long long client_h = std::max<long long>(1, ch - (outer.h - span.h));
    long long client_w = cw;
    if (!box.empty() && exists(box)) {
      scroll_box(w, box, client_h);
      call({"update", "idletasks"});
      // The scrollbar adds to the requested width; without this the content would lose that much
      // of its own.
      client_w = std::max(cw, winfo_int("reqwidth", w));
    }
    call({"wm", "geometry", w,
          std::to_string(client_w) + "x" + std::to_string(client_h) + "+" + std::to_string(outer.x) + "+" +
              std::to_string(span.top)});
  } else {
    // No size is given, so only the position changes. A negative x yields a form like "+-5", which
    // Tk reads as left of the screen's edge.
    call({"wm", "geometry", w, "+" + std::to_string(outer.x) + "+" + std::to_string(span.top)});
  }
}

}  // namespace

void keep_in_work_area(const std::string& w, const std::string& box) {
  auto check = [w, box] {
    try {
      keep_inside_now(w, box);
    } catch (...) {
    }
  };
  bind_event(w, "<Map>", [w, check](Event& e) {
    // The binding on w also receives <Map> from the widgets inside it; only the dialog's own
    // mapping counts.
    if (e.widget == w) check();
  }, true);
  check();
}

namespace {
std::uint64_t window_id(std::string_view widget) {
  std::string id = winfo("id", widget);
  // Base 0 lets strtoull read the "0x" form in which Tk reports window ids.
  return std::strtoull(id.c_str(), nullptr, 0);
}
}  // namespace

std::uint64_t user32_parent(std::string_view widget) {
  try {
    std::uint64_t inner = window_id(widget);
    std::uint64_t outer = platform::root_ancestor(inner);
    return outer ? outer : inner;
  } catch (...) {
    return window_id(widget);
  }
}

}  // namespace meridoka::toolkit
