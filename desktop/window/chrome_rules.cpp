// The window chrome's pure rules: hover colours, the edge test, and where the tab and tip go.
#include "desktop/window/chrome_rules.h"

#include <algorithm>
#include <cstdlib>

namespace meridoka::window {

namespace {

// Floor division (the tab and the tip centre by halving a difference that may be negative).
long long floor_half(long long v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// min(max(v, lo), hi): the upper limit is applied last and wins when the limits cross.
long long limit(long long v, long long lo, long long hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

std::pair<std::string, std::string> tb_btn_colours(std::string_view kind, bool hover,
                                                   const toolkit::TitlebarTheme& tb) {
  if (!hover) return {tb.bg, tb.fg};
  if (kind == "close") return {"#E81123", "#FFFFFF"};
  return {tb.hover, tb.fg};
}

std::string edge_side_at(long long x, long long w, const platform::ScreenRect& vs, int near) {
  if (std::llabs(x - vs.x) <= near) return "left";
  if (std::llabs((x + w) - (static_cast<long long>(vs.x) + vs.w)) <= near) return "right";
  return "";
}

platform::ScreenRect edge_tab_rect(std::string_view side, long long oy, long long h,
                                   const platform::ScreenRect& vs, int tw, int th, int margin) {
  long long tx = side == "left" ? vs.x : static_cast<long long>(vs.x) + vs.w - tw;
  long long c = oy + floor_half(h - th);
  long long ty = limit(c, static_cast<long long>(vs.y) + margin, static_cast<long long>(vs.y) + vs.h - th - margin);
  return {static_cast<int>(tx), static_cast<int>(ty), tw, th};
}

std::pair<long long, long long> edge_tip_xy(std::string_view side, const platform::ScreenRect& tab,
                                            int tip_w, int tip_h, const platform::ScreenRect& vs, int gap,
                                            int margin) {
  long long gx = side == "left" ? static_cast<long long>(tab.x) + tab.w + gap
                                : static_cast<long long>(tab.x) - tip_w - gap;
  long long gy = tab.y + floor_half(static_cast<long long>(tab.h) - tip_h);
  gx = limit(gx, static_cast<long long>(vs.x) + margin, static_cast<long long>(vs.x) + vs.w - tip_w - margin);
  gy = limit(gy, static_cast<long long>(vs.y) + margin, static_cast<long long>(vs.y) + vs.h - tip_h - margin);
  return {gx, gy};
}

std::string position_text(long long x, long long y) { return "+" + std::to_string(x) + "+" + std::to_string(y); }

std::string geometry_of(long long w, long long h, long long x, long long y) {
  return std::to_string(w) + "x" + std::to_string(h) + position_text(x, y);
}

}  // namespace meridoka::window
