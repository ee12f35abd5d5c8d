// The title-bar theme.
#include "desktop/toolkit/titlebar_theme.h"

#include "base/clock.h"
#include "desktop/toolkit/colors.h"
#include "platform/desktop/titlebar_colours.h"

namespace meridoka::toolkit {

// Derives the title-bar colours from the system settings and keeps the last result in the shared
// TB_CACHE. The background is settled first, the text colour is chosen against its brightness, and
// the remaining shades are mixed from what came before, so the order matters.
TitlebarCache TB_CACHE;

TitlebarTheme titlebar_theme(bool refresh) {
  double now = base::now();
  if (!refresh && TB_CACHE.val && now - TB_CACHE.at < 3) return *TB_CACHE.val;
  std::string accent = system_accent();
  bool prevalence = false;
  bool dark = false;
  // Each setting has its own try, so failing to read one does not lose the other.
  try {
    if (auto v = platform::read_user_number(platform::DWM_KEY, "ColorPrevalence"))
      prevalence = *v != 0;
  } catch (...) {
    // An unreadable colour setting keeps the default.
  }
  try {
    if (auto v = platform::read_user_number(platform::PERSONALIZE_KEY, "AppsUseLightTheme"))
      dark = *v == 0;
  } catch (...) {
    // An unreadable colour setting keeps the default.
  }
  TitlebarTheme th;
  if (prevalence)
    th.bg = accent;
  else if (dark)
    th.bg = _mix(accent, "#20252C", 0.26);
  else
    th.bg = _mix(accent, "#FFFFFF", 0.2);
  // The mode alone cannot decide the text colour: with prevalence the background is the bare
  // accent, which may be light in dark mode.
  double l = _luma(th.bg);
  if (dark)
    th.fg = l < 0.55 ? "#FFFFFF" : "#12171D";
  else
    th.fg = l > 0.55 ? "#14202B" : "#FFFFFF";
  th.dim = _mix(th.fg, th.bg, 0.8);
  th.hover = _mix(th.fg, th.bg, 0.14);
  th.line = _mix("#000000", th.bg, 0.14);
  TB_CACHE.at = now;
  TB_CACHE.val = th;
  return th;
}

}  // namespace meridoka::toolkit
