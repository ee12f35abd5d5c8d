// Screen geometry: the virtual desktop, keeping a window position on it, and the native handle
// of the outermost window that holds a toolkit window.
#pragma once

#include <cstdint>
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
