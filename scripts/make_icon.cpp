// Draws the program's icon: a teal tile with rounded corners holding two white arrows that
// pass each other (one to the right above, one to the left below: files going both ways).
// Writes icon.png (the window's icon photo and header logo, 32 x 32) and icon.ico (the same
// mark at every size a title bar, taskbar or tray asks for, each image stored as PNG).
//
// Usage: make_icon OUT_DIR
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The palette's teal (#2FB8A6).
constexpr std::uint8_t TEAL[3] = {0x2F, 0xB8, 0xA6};
constexpr int PNG_SIZE = 32;
constexpr int ICO_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};
// Samples per pixel along each axis.
constexpr int SS = 8;

struct Pt {
  double x, y;
};

bool in_triangle(Pt p, Pt a, Pt b, Pt c) {
  auto side = [](Pt p, Pt a, Pt b) { return (p.x - b.x) * (a.y - b.y) - (a.x - b.x) * (p.y - b.y); };
  double d1 = side(p, a, b), d2 = side(p, b, c), d3 = side(p, c, a);
  bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

bool in_rect(Pt p, double x0, double y0, double x1, double y1) {
  return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1;
}

// The tile: a square over the whole image with corners rounded by r (units of the image side).
bool in_tile(Pt p) {
  const double r = 0.22;
  double cx = std::fmin(std::fmax(p.x, r), 1 - r), cy = std::fmin(std::fmax(p.y, r), 1 - r);
  return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= r * r;
}

// The two arrows, in units of the image side.
bool in_mark(Pt p) {
  const double t = 0.13;  // shaft thickness
  // Upper arrow, pointing right.
  if (in_rect(p, 0.18, 0.34 - t / 2, 0.60, 0.34 + t / 2)) return true;
  if (in_triangle(p, {0.56, 0.16}, {0.84, 0.34}, {0.56, 0.52})) return true;
  // Lower arrow, pointing left.
  if (in_rect(p, 0.40, 0.66 - t / 2, 0.82, 0.66 + t / 2)) return true;
  if (in_triangle(p, {0.44, 0.48}, {0.16, 0.66}, {0.44, 0.84})) return true;
  return false;
}

// RGBA rows of the icon at n x n pixels, each pixel the mean of SS x SS samples.
std::vector<std::uint8_t> draw(int n) {
  std::vector<std::uint8_t> px(std::size_t(n) * n * 4);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int tile = 0, mark = 0;
      for (int sy = 0; sy < SS; ++sy) {
        for (int sx = 0; sx < SS; ++sx) {
          Pt p{(x + (sx + 0.5) / SS) / n, (y + (sy + 0.5) / SS) / n};
          if (!in_tile(p)) continue;
          ++tile;
          if (in_mark(p)) ++mark;
        }
      }
      std::uint8_t* o = &px[(std::size_t(y) * n + x) * 4];
      if (tile == 0) continue;  // transparent
      // Colour over the covered part only (straight alpha): white where the mark covers.
      for (int c = 0; c < 3; ++c) o[c] = std::uint8_t(std::lround((TEAL[c] * double(tile - mark) + 255.0 * mark) / tile));
      o[3] = std::uint8_t(std::lround(255.0 * tile / (SS * SS)));
    }
  }
  return px;
}

void append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), len);
}

// The PNG file of an n x n RGBA image; empty on failure.
std::string encode_png(int n, const std::vector<std::uint8_t>& px) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, n, n, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < n; ++y) png_write_row(png, const_cast<png_bytep>(&px[std::size_t(y) * n * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void put16(std::string& s, unsigned v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

bool write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  f.close();
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string png = encode_png(PNG_SIZE, draw(PNG_SIZE));
  if (png.empty() || !write(dir + "/icon.png", png)) {
    std::fprintf(stderr, "make_icon: cannot write %s/icon.png\n", dir.c_str());
    return 1;
  }
  // ICONDIR, one ICONDIRENTRY per size, then the images.
  std::vector<std::string> images;
  for (int n : ICO_SIZES) images.push_back(encode_png(n, draw(n)));
  std::string ico;
  const std::size_t count = images.size();
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, unsigned(count));
  std::uint32_t offset = std::uint32_t(6 + 16 * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (images[i].empty()) return 1;
    const int n = ICO_SIZES[i];
    ico.push_back(char(n >= 256 ? 0 : n));  // width; 0 stands for 256
    ico.push_back(char(n >= 256 ? 0 : n));  // height
    ico.push_back(0);                       // no palette
    ico.push_back(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, std::uint32_t(images[i].size()));
    put32(ico, offset);
    offset += std::uint32_t(images[i].size());
  }
  for (const auto& img : images) ico += img;
  if (!write(dir + "/icon.ico", ico)) {
    std::fprintf(stderr, "make_icon: cannot write %s/icon.ico\n", dir.c_str());
    return 1;
  }
  return 0;
}
