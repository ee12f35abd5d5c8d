// QR images of links, as PNG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meridoka::pages {

// The PNG of the QR symbol of `data`: the smallest version that holds it at level M, the level
// raised to Q or H while that version still holds it, a quiet zone of 1 module, every module
// `scale` by `scale` pixels, dark #101820 on white. nullopt when no symbol can hold the data
// (or it is empty, or the scale is not 1 to 64).
std::optional<std::string> qr_png(std::string_view data, int scale = 8);

// The modules per side of the symbol qr_png would draw for `data`; 0 when none holds it.
int qr_modules(std::string_view data);

// The QR encoder is compiled in.
inline constexpr bool QR_AVAILABLE = true;

}  // namespace meridoka::pages
