// Screen geometry: the virtual desktop, keeping a window position on it, keeping a window inside
// the work area, and the native handle of the outermost window that holds a toolkit window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop/screen.h"

namespace meridoka::toolkit {

// The virtual desktop (x, y, w, h); where the system cannot say, (0, 0) and the size of the
// screen Tk reports for root (a failure of that question reaches the caller).
platform::ScreenRect virtual_screen(std::string_view root);

// The wanted top-left corner corrected so that px(90) of the window's width stays on the
// desktop and its top lies between the desktop's top and px(50) above its bottom. Fractions are
// cut toward zero; h has no effect. An x or y that is no finite number throws
// std::invalid_argument.
std::pair<long long, long long> clamp_window_xy(double x, double y, long long w, long long h,
                                                std::string_view root);

// The work area (x, y, w, h): what the desktop's panels leave to windows; where the window
// manager names none, the virtual desktop.
platform::ScreenRect work_area(std::string_view root);

// A window's outer top edge and height (its frame included) after the work-area rule: when its
// bottom would pass the area's bottom it moves up, never above the area's top (a top above the
// area comes down to it); with shrink, a window taller than the area takes the area's height.
struct AreaSpan {
  long long top = 0, h = 0;
  bool operator==(const AreaSpan&) const = default;
};
AreaSpan fit_in_area(long long top, long long h, const platform::ScreenRect& area, bool shrink);

// Keeps the dialog w inside the work area each time it is mapped, and at once when it is
// mapped already: moved up as fit_in_area says, and, when it is taller than the area, given the
// area's height with the frame box (w's packed content, empty for none) scrolling in it. Only
// the place shown is changed; nothing is saved.
void keep_in_work_area(const std::string& w, const std::string& box = {});

// a / b rounded toward minus infinity (b not 0), as window placements divide.
[[nodiscard]] constexpr long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The native handle of the outermost window holding widget; Tk's window id when the system
// cannot say.
std::uint64_t user32_parent(std::string_view widget);

}  // namespace meridoka::toolkit
