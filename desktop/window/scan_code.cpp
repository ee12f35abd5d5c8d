// The window's scan code: the backend's QR drawing at the window's level, quiet zone and colour.
#include "desktop/window/scan_code.h"

#include "backend/pages/qr.h"

namespace meridoka::window {

namespace {

pages::QrStyle window_style(int quiet) {
  pages::QrStyle s;
  s.level_l = true;
  s.quiet = quiet;
  s.dark[0] = s.dark[1] = s.dark[2] = 0x00;
  return s;
}

// A link never holds a NUL byte; text that does is no scan code.
bool codable(std::string_view text) { return !text.empty() && text.find('\0') == std::string_view::npos; }

}  // namespace

int scan_code_modules(std::string_view text) { return codable(text) ? pages::qr_modules(text, window_style(3)) : 0; }

std::optional<ScanCode> scan_code_png(std::string_view text, int scale, int quiet) {
  if (!codable(text)) return std::nullopt;
  auto png = pages::qr_png(text, scale, window_style(quiet));
  if (!png) return std::nullopt;
  return ScanCode{pages::qr_modules(text, window_style(quiet)), std::move(*png)};
}

}  // namespace meridoka::window
