// Small image files made by the tests themselves: every format the preview shows, written by
// gdk-pixbuf where it can save the format, a GIF encoded here by hand, and a bare PNG header
// that announces any size.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

namespace meridoka::testing {

// A w x h image with a colour gradient, saved in gdk-pixbuf's format type ("png", "jpeg",
// "bmp", "tiff", "ico", "webp"); "" when it cannot be saved.
inline std::string make_image(const char* type, int w, int h, bool alpha = false) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  if (!pb) return "";
  int rs = gdk_pixbuf_get_rowstride(pb), nc = gdk_pixbuf_get_n_channels(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = px + y * rs + x * nc;
      p[0] = static_cast<guchar>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<guchar>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = 128;
      if (alpha) p[3] = 255;
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  bool ok = gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, &err, nullptr);
  if (err) g_error_free(err);
  g_object_unref(pb);
  std::string out = ok && buf ? std::string(buf, len) : std::string();
  g_free(buf);
  return out;
}

// A w x h GIF of two colours, a clear code before every pixel so that codes stay three bits.
inline std::string make_gif(int w, int h) {
  std::string g = "GIF89a";
  auto u16 = [&](int v) {
    g += static_cast<char>(v & 0xFF);
    g += static_cast<char>((v >> 8) & 0xFF);
  };
  u16(w);
  u16(h);
  g += '\x80';  // global colour table of 2 entries
  g += '\0';
  g += '\0';
  g += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  g += ',';
  u16(0);
  u16(0);
  u16(w);
  u16(h);
  g += '\0';
  g += '\x02';  // LZW minimum code size
  std::string data;
  std::uint32_t acc = 0;
  int bits = 0;
  auto put = [&](std::uint32_t code) {
    acc |= code << bits;
    bits += 3;
    while (bits >= 8) {
      data += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  for (int i = 0; i < w * h; ++i) {
    put(4);
    put(static_cast<std::uint32_t>(i % 2));
  }
  put(5);
  if (bits > 0) data += static_cast<char>(acc & 0xFF);
  for (std::size_t at = 0; at < data.size(); at += 255) {
    std::string part = data.substr(at, 255);
    g += static_cast<char>(part.size());
    g += part;
  }
  g += '\0';
  g += ';';
  return g;
}

// The signature and an IHDR chunk announcing w x h, and nothing more.
inline std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h}) {
    for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  s += std::string("\x08\x02\x00\x00\x00", 5);
  // The chunk's CRC-32 over its type and data, so that only the size can be objected to.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < s.size(); ++i) {
    crc ^= static_cast<std::uint8_t>(s[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int k = 3; k >= 0; --k) s += static_cast<char>((crc >> (8 * k)) & 0xFF);
  return s;
}

// A TIFF header (byte order "II" or "MM") whose first IFD announces w x h, 8-bit grey in one
// strip, with the sides as SHORT or LONG values and no pixel data at all. With ifd_at > 8 the IFD
// stands at that offset, zeros before it.
inline std::string tiff_header(std::uint32_t w, std::uint32_t h, bool big_endian = false, bool as_long = true,
                               std::uint32_t ifd_at = 8) {
  std::string s = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  auto put = [&](std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) {
      int shift = big_endian ? 8 * (bytes - 1 - k) : 8 * k;
      s += static_cast<char>((v >> shift) & 0xFF);
    }
  };
  put(ifd_at, 4);
  s.resize(ifd_at, '\0');
  struct Entry {
    std::uint32_t tag, type, value;
  };
  const std::uint32_t side = as_long ? 4 : 3;
  const Entry entries[] = {{256, side, w}, {257, side, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                           {273, 4, 0},    {277, 3, 1},    {278, 4, h}, {279, 4, w * h}};
  put(sizeof entries / sizeof entries[0], 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    if (e.type == 3) {
      put(e.value, 2);
      put(0, 2);
    } else {
      put(e.value, 4);
    }
  }
  put(0, 4);  // no next IFD
  return s;
}

// The width and height of an image file as gdk-pixbuf reads it; (0, 0) when it cannot.
inline std::pair<int, int> file_dims(const std::string& path) {
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &w, &h)) return {0, 0};
  return {w, h};
}

}  // namespace meridoka::testing
