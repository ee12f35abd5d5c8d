// The main window's size and placement rules and the sizes of its images.
#include "desktop/window/window_rules.h"

#include <algorithm>

#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"

namespace meridoka::window {

using toolkit::floor_div;
using toolkit::px;

// Pure integer arithmetic for the window's geometry: start_placement takes its size from
// window_size, and geometry_text turns the resulting Placement into a string.
std::pair<int, int> window_size(int sh) {
  int w = px(470);
  int h = std::min(px(730), sh - px(90));
  return {w, h};
}

Placement start_placement(int sw, int sh, std::optional<std::pair<long long, long long>> saved) {
  auto [w, h] = window_size(sh);
  Placement p{w, h, 0, 0};
  if (saved) {
    p.x = saved->first;
    p.y = saved->second;
  } else {
    p.x = floor_div(static_cast<long long>(sw) - w, 2);
    // The clamp to 0 covers only this centred y; a saved corner is taken unchanged, so it may be
    // negative.
    p.y = std::max(0LL, floor_div(static_cast<long long>(sh) - h, 2) - px(30));
  }
  return p;
}

std::string geometry_text(const Placement& p) {
  return std::to_string(p.w) + "x" + std::to_string(p.h) + "+" + std::to_string(p.x) + "+" +
         std::to_string(p.y);
}

// The floor of 2 wins over the target: 25 modules and a target of 50 give 50 / 31 = 1, raised to
// 2.
int qr_scale(int mods, int target) { return std::max(2, target / (mods + 6)); }

int logo_factor(int icon_w, int target) { return std::max(1, icon_w / target); }

}  // namespace meridoka::window
