// The main window's size and placement rules and the sizes of its images, as pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace meridoka::window {

struct Placement {
  int w = 0, h = 0;
  long long x = 0, y = 0;
};

// The window's size on a screen sh pixels high: px(470) wide, px(730) high but at most
// sh - px(90). The width is never reduced.
std::pair<int, int> window_size(int sh);
// The start-up place: the saved corner (already clamped to the desktop) when there is one, else
// centred and raised by px(30), never above the top; halvings round toward minus infinity.
Placement start_placement(int sw, int sh, std::optional<std::pair<long long, long long>> saved);
// "WxH+X+Y"; a negative edge keeps its minus sign after the "+".
std::string geometry_text(const Placement& p);

// The pixels per module of the scan code: max(2, floor(target / (mods + 6))).
int qr_scale(int mods, int target);
// The logo's reduction of an icon w pixels wide for a target of max(8, px(38)): at least 1.
int logo_factor(int icon_w, int target);

}  // namespace meridoka::window
