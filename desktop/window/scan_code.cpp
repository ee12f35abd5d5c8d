// The window's scan code, drawn with libqrencode and written as PNG with libpng.
#include "desktop/window/scan_code.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <vector>

namespace meridoka::window {

namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode_at(const std::string& text, int version, QRecLevel level) {
  return QrPtr(QRcode_encodeString(text.c_str(), version, level, QR_MODE_8, 1));
}

// Level L in the smallest version, raised to the highest level the same version still holds.
QrPtr encode(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return nullptr;
  std::string z(text);
  QrPtr best = encode_at(z, 0, QR_ECLEVEL_L);
  if (!best) return nullptr;
  const int version = best->version;
  for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q, QR_ECLEVEL_M}) {
    QrPtr up = encode_at(z, version, level);
    if (up && up->version == version) return up;
  }
  return best;
}

void png_append(png_structp png, png_bytep data, png_size_t len) {
  bool ok = true;
  try {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "out of memory");
}
void png_flush_none(png_structp) {}

// libpng reports errors by longjmp: nothing with a destructor lives in this frame.
bool write_gray_png(std::string* out, int side, const png_byte* pixels) {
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
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) png_write_row(png, const_cast<png_byte*>(pixels + static_cast<std::size_t>(side) * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int scan_code_modules(std::string_view text) {
  QrPtr q = encode(text);
  return q ? q->width : 0;
}

std::optional<ScanCode> scan_code_png(std::string_view text, int scale, int quiet) {
  if (scale < 1 || scale > 64 || quiet < 0 || quiet > 16) return std::nullopt;
  QrPtr q = encode(text);
  if (!q) return std::nullopt;
  const int mods = q->width;
  const int side = (mods + 2 * quiet) * scale;
  std::vector<png_byte> px(static_cast<std::size_t>(side) * side, 0xff);
  for (int my = 0; my < mods; ++my) {
    for (int mx = 0; mx < mods; ++mx) {
      if (!(q->data[my * mods + mx] & 1)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        png_byte* row = px.data() + static_cast<std::size_t>((my + quiet) * scale + dy) * side;
        for (int dx = 0; dx < scale; ++dx) row[(mx + quiet) * scale + dx] = 0x00;
      }
    }
  }
  ScanCode out;
  out.mods = mods;
  if (!write_gray_png(&out.png, side, px.data())) return std::nullopt;
  return out;
}

}  // namespace meridoka::window
