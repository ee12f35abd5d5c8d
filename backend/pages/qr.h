// QR images of links, as PNG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meridoka::pages {

// How a symbol is drawn: its lowest error-correction level (M for the codes served to phones, L
// for the window's scan code), the quiet zone in modules and the dark colour.
struct QrStyle {
  bool level_l = false;
  int quiet = 1;
  unsigned char dark[3] = {0x10, 0x18, 0x20};
};

// The PNG of the QR symbol of `data`: the smallest version that holds it at the style's lowest
// level, the level raised while that version still holds it, the style's quiet zone (0 to 16
// modules), every module `scale` by `scale` pixels, dark on white. nullopt when no symbol can
// hold the data (or it is empty, or the scale is not 1 to 64).
std::optional<std::string> qr_png(std::string_view data, int scale, const QrStyle& style);
// The codes served to phones: level M at least, a quiet zone of 1 module, dark #101820.
std::optional<std::string> qr_png(std::string_view data, int scale = 8);

// The modules per side of the symbol qr_png would draw for `data`; 0 when none holds it.
int qr_modules(std::string_view data, const QrStyle& style = {});

// The QR encoder is compiled in.
inline constexpr bool QR_AVAILABLE = true;

}  // namespace meridoka::pages
