// The window chrome's geometry and colour rules as pure functions: the title-bar buttons' hover
// colours, which desktop edge a window touches, where the edge tab and its name tip stand, and
// the position strings handed to the window manager.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "desktop/toolkit/titlebar_theme.h"
#include "platform/desktop/screen.h"

namespace meridoka::window {

// The distance, in design pixels, within which a released drag docks the window at an edge.
inline constexpr int EDGE_SNAP_PX = 26;

// A title-bar button's (background, text colour): kind "close" turns red under the pointer,
// every other kind takes the palette's hover colour; off the pointer both show the bar's own.
std::pair<std::string, std::string> tb_btn_colours(std::string_view kind, bool hover,
                                                   const toolkit::TitlebarTheme& tb);

// "left" when the window's left side (x) lies within near of the desktop's left edge, else
// "right" when its right side (x + w) lies within near of the desktop's right edge, else "".
// Distances are absolute (a window pushed past the edge docks too); left wins when both hold.
std::string edge_side_at(long long x, long long w, const platform::ScreenRect& vs, int near);

// The edge tab's rectangle: tw x th, flush against the desktop's left edge for "left" (any
// other side: the right edge), its middle level with the middle of the window (top oy, height
// h), kept margin from the desktop's top and bottom; the bottom limit wins when they cross.
platform::ScreenRect edge_tab_rect(std::string_view side, long long oy, long long h,
                                   const platform::ScreenRect& vs, int tw, int th, int margin);

// The name tip's top-left corner: gap right of the tab for "left", gap left of it otherwise,
// centred on the tab's height, then kept margin inside the desktop (the far limit wins).
std::pair<long long, long long> edge_tip_xy(std::string_view side, const platform::ScreenRect& tab,
                                            int tip_w, int tip_h, const platform::ScreenRect& vs, int gap,
                                            int margin);

// "+X+Y" (a position only); a negative number keeps its minus sign after the plus.
std::string position_text(long long x, long long y);
// "WxH+X+Y".
std::string geometry_of(long long w, long long h, long long x, long long y);

}  // namespace meridoka::window
