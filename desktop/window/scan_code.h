// The window's scan code: the QR symbol of the scan-to-receive link at level L at least (raised
// while the same version allows), a quiet zone of 3 modules, black on white, as PNG bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meridoka::window {

struct ScanCode {
  int mods = 0;       // modules per side, without the quiet zone
  std::string png;    // the image: (mods + 2 * quiet) * scale pixels a side
};

// The symbol's modules per side for text (0 when no symbol holds it).
int scan_code_modules(std::string_view text);
// The PNG of text with every module scale x scale pixels and quiet modules of white around it.
std::optional<ScanCode> scan_code_png(std::string_view text, int scale, int quiet = 3);

}  // namespace meridoka::window
