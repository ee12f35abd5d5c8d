// Colour arithmetic and the accent colour.
#include "desktop/toolkit/colors.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/desktop/titlebar_colours.h"

namespace meridoka::toolkit {

namespace {

// Reads colour texts into three 0 to 255 channels, computes on them and writes the result back as
// text. The parser gives no value for a short text or a non-hex digit, and each caller turns that
// into its own fallback. The accent lookup skips the parser and unpacks a packed number straight
// into the formatter.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The three channels at positions 1-2, 3-4 and 5-6; the first character is not examined.
std::optional<std::array<int, 3>> channels(std::string_view c) {
  if (c.size() < 7) return std::nullopt;
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    int hi = hex_digit(c[static_cast<size_t>(1 + 2 * i)]);
    int lo = hex_digit(c[static_cast<size_t>(2 + 2 * i)]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[static_cast<size_t>(i)] = hi * 16 + lo;
  }
  return out;
}

std::string hex_text(int r, int g, int b) {
  char buf[8];
  // Masking holds each channel to two digits, so seven characters and the terminator exactly fill
  // buf.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r & 255, g & 255, b & 255);
  return buf;
}

}  // namespace

// White over black at w 0.5 gives 127.5 per channel, cut to 127: "#7F7F7F".
std::string _mix(std::string_view c1, std::string_view c2, double w) {
  auto a = channels(c1);
  auto b = channels(c2);
  if (!a || !b || !std::isfinite(w)) return std::string(c2);
  std::array<int, 3> v{};
  for (size_t i = 0; i < 3; ++i) {
    double x = (*a)[i] * w + (*b)[i] * (1 - w);
    if (!std::isfinite(x)) return std::string(c2);
    // Weights outside 0..1 could leave the channel range: keep the text a colour.
    x = std::trunc(x);
    // The range is tested before the cast because converting a double that int cannot hold is
    // undefined.
    v[i] = x < 0 ? 0 : (x > 255 ? 255 : static_cast<int>(x));
  }
  return hex_text(v[0], v[1], v[2]);
}

double _luma(std::string_view color) {
  auto c = channels(color);
  if (!c) return 1.0;
  double r = (*c)[0] / 255.0, g = (*c)[1] / 255.0, b = (*c)[2] / 255.0;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

std::string system_accent() {
  try {
    if (auto v = platform::read_user_number(platform::DWM_KEY, "ColorizationColor")) {
      // The top byte is dropped: 0xC42F8FD8 gives "#2F8FD8". AccentColor below has red lowest, so
      // there 0xFFD88F2F gives the same text.
      auto u = static_cast<std::uint64_t>(*v);
      return hex_text(static_cast<int>((u >> 16) & 255), static_cast<int>((u >> 8) & 255),
                      static_cast<int>(u & 255));
    }
    if (auto v = platform::read_user_number(platform::DWM_KEY, "AccentColor")) {
      auto u = static_cast<std::uint64_t>(*v);
      return hex_text(static_cast<int>(u & 255), static_cast<int>((u >> 8) & 255),
                      static_cast<int>((u >> 16) & 255));
    }
  } catch (...) {
    // An unreadable colour setting leaves the default accent.
  }
  return "#2F8FD8";
}

}  // namespace meridoka::toolkit
