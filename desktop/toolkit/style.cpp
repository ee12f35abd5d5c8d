// Scaling, fonts and palette.
#include "desktop/toolkit/style.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <limits>

#include "base/app_log.h"
#include "i18n/t.h"
#include "platform/desktop/screen.h"

namespace meridoka::toolkit {

// Turns design sizes into screen pixels and names the fonts the windows ask for. S is shared
// state: px multiplies by it, and font and mono go through _fs and then px, so a size computed
// before S is set keeps the old scale. enable_dpi returns the factor and leaves storing it to the
// caller. install_font_aliases maps the font names to other families, so the names themselves need
// not be installed.
double S = 1.0;

double enable_dpi() {
  try {
    platform::declare_dpi_aware();
  } catch (...) {
    base::log_caught("declaring DPI awareness");
  }
  try {
    std::optional<double> dpi = platform::system_dpi();
    if (!dpi || !std::isfinite(*dpi)) return 1.0;
    // 144 DPI gives 1.5; 72 DPI would give 0.75 and is raised to 1.0.
    return std::max(1.0, *dpi / 96.0);
  } catch (...) {
    return 1.0;
  }
}

namespace {
// Rounds to the nearest integer, a tie to the even one; values that are no number count as 0.
int round_even(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::nearbyint(v);
  if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (r < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}
}  // namespace

// At S = 1.25, 10 gives 12.5 and so 12, while 14 gives 17.5 and so 18.
int px(double n) { return round_even(n * S); }

int _fs(double size) { return std::max(9, round_even(size * FONT_SCALE)); }

Obj Font::to_obj() const {
  std::vector<Obj> items{Obj::text(family), Obj::integer(size)};
  if (bold) items.push_back(Obj::text("bold"));
  return Obj::list(items);
}

Font font(double size, bool bold) {
  // Tk reads a negative size as pixels, not points. At S = 1.5, size 11 becomes 13 design pixels,
  // then 19.5, which gives -20.
  return Font{std::string(i18n::full_width_punctuation() ? UI_FAMILY : UI_FAMILY_NARROW_MARKS), -px(_fs(size)), bold};
}
Font mono(double size, bool bold) { return Font{std::string(MONO_FAMILY), -px(_fs(size)), bold}; }

namespace {
constexpr const char* FONT_ALIASES = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>Microsoft YaHei UI</family>
    <prefer><family>Noto Sans CJK SC</family></prefer>
  </alias>
  <alias binding="same">
    <family>Meridoka UI</family>
    <prefer><family>Noto Sans CJK KR</family></prefer>
  </alias>
  <alias binding="same">
    <family>Consolas</family>
    <prefer><family>Noto Sans Mono CJK SC</family></prefer>
  </alias>
</fontconfig>
)";
}  // namespace

bool install_font_aliases() {
  static bool done = false;
  if (done) return true;
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return false;
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(FONT_ALIASES),
                                      FcTrue))
    return false;
  // Set only after a successful load, so a failed call can be tried again.
  done = true;
  return true;
}

}  // namespace meridoka::toolkit
