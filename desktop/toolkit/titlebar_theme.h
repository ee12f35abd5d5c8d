// The colours of the window's own title bar, from the accent colour, the accent-on-title-bars
// switch and the light or dark mode; the last answer is reused for 3 seconds unless refreshed.
#pragma once

#include <optional>
#include <string>

namespace meridoka::toolkit {

struct TitlebarTheme {
  std::string bg, fg, dim, hover, line;
  bool operator==(const TitlebarTheme&) const = default;
};

// The theme; with refresh false a theme computed less than 3 seconds ago is reused. Never fails.
TitlebarTheme titlebar_theme(bool refresh = false);

// The cache of the last theme: when its computation started and the theme.
struct TitlebarCache {
  double at = 0.0;
  std::optional<TitlebarTheme> val;
};
extern TitlebarCache TB_CACHE;  // formerly `_TB_CACHE`

}  // namespace meridoka::toolkit
