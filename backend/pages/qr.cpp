#include "backend/pages/qr.h"

#include <png.h>
#include <qrencode.h>

#include <cstring>
#include <memory>
#include <vector>

namespace meridoka::pages {

namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode_at(std::string_view data, int version, QRecLevel level) {
  // The string encoder picks numeric and alphanumeric runs itself; a text holding a NUL byte
  // cannot go through it and is encoded as plain bytes.
  if (std::memchr(data.data(), 0, data.size()) == nullptr) {
    std::string z(data);
    return QrPtr(QRcode_encodeString(z.c_str(), version, level, QR_MODE_8, 1));
  }
  return QrPtr(QRcode_encodeData(static_cast<int>(data.size()),
                                 reinterpret_cast<const unsigned char*>(data.data()), version,
                                 level));
}

// The symbol at the lowest level in its smallest version, raised to the highest level that fits
// the same version.
QrPtr encode(std::string_view data, bool level_l) {
  if (data.empty() || data.size() > 8000) return nullptr;
  QrPtr best = encode_at(data, 0, level_l ? QR_ECLEVEL_L : QR_ECLEVEL_M);
  if (!best) return nullptr;
  const int version = best->version;
  for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q, QR_ECLEVEL_M}) {
    if (!level_l && level == QR_ECLEVEL_M) break;
    QrPtr up = encode_at(data, version, level);
    if (up && up->version == version) return up;
  }
  return best;
}

void png_append(png_structp png, png_bytep data, png_size_t len) {
  bool ok = true;
  try {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
  } catch (...) {
    // Inside libpng's write callback nothing may escape: the failure is handed to libpng below.
    ok = false;
  }
  if (!ok) png_error(png, "out of memory");
}
void png_flush_none(png_structp) {}

// libpng reports errors by longjmp: nothing with a destructor lives in this frame.
bool write_png(std::string* out, int side, const png_byte* pixels, std::size_t stride,
               const unsigned char* dark) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, png_append, png_flush_none);
  png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{0xff, 0xff, 0xff}, {dark[0], dark[1], dark[2]}};
  png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) {
    png_write_row(png, const_cast<png_byte*>(pixels + stride * static_cast<std::size_t>(y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int qr_modules(std::string_view data, const QrStyle& style) {
  QrPtr q = encode(data, style.level_l);
  return q ? q->width : 0;
}

std::optional<std::string> qr_png(std::string_view data, int scale) { return qr_png(data, scale, QrStyle{}); }

std::optional<std::string> qr_png(std::string_view data, int scale, const QrStyle& style) {
  if (scale < 1 || scale > 64 || style.quiet < 0 || style.quiet > 16) return std::nullopt;
  QrPtr q = encode(data, style.level_l);
  if (!q) return std::nullopt;
  const int modules = q->width;
  const int quiet = style.quiet;
  const int side = (modules + 2 * quiet) * scale;
  // One bit a pixel, palette 0 white and 1 dark; the quiet zone is white.
  const std::size_t stride = static_cast<std::size_t>((side + 7) / 8);
  std::vector<png_byte> pixels(stride * static_cast<std::size_t>(side), 0);
  for (int y = 0; y < side; ++y) {
    const int my = y / scale - quiet;
    if (my < 0 || my >= modules) continue;
    png_byte* row = pixels.data() + stride * static_cast<std::size_t>(y);
    for (int x = 0; x < side; ++x) {
      const int mx = x / scale - quiet;
      if (mx < 0 || mx >= modules) continue;
      if (q->data[my * modules + mx] & 1) row[x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
    }
  }
  std::string out;
  if (!write_png(&out, side, pixels.data(), stride, style.dark)) return std::nullopt;
  return out;
}

}  // namespace meridoka::pages
