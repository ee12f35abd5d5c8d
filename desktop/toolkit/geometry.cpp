// Screen geometry.
#include "desktop/toolkit/geometry.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::toolkit {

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
  ix = std::max(ix, static_cast<long long>(v.x) - w + keep);
  ix = std::min(ix, static_cast<long long>(v.x) + v.w - keep);
  long long iy = whole(y, "y");
  iy = std::max(iy, static_cast<long long>(v.y));
  iy = std::min(iy, static_cast<long long>(v.y) + v.h - px(50));
  return {ix, iy};
}

namespace {
std::uint64_t window_id(std::string_view widget) {
  std::string id = winfo("id", widget);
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
