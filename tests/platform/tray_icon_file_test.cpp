// The tray's reading of an icon file: the PNG image of the size asked for (else the nearest
// larger, else the largest), and nothing at all from a file that is not a sound icon file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop/tray.h"

namespace meridoka::platform {
namespace {

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

void put16(std::string& s, unsigned v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Entry {
  int size;
  std::string image;
};

// An icon file of these entries; with bad_offset the last entry points past the file's end.
std::string ico(const std::vector<Entry>& entries, bool bad_offset = false) {
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, unsigned(entries.size()));
  std::uint32_t off = std::uint32_t(6 + 16 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out.push_back(char(entries[i].size >= 256 ? 0 : entries[i].size));
    out.push_back(char(entries[i].size >= 256 ? 0 : entries[i].size));
    out.append(2, '\0');
    put16(out, 1);
    put16(out, 32);
    put32(out, std::uint32_t(entries[i].image.size()));
    put32(out, bad_offset && i + 1 == entries.size() ? 1u << 30 : off);
    off += std::uint32_t(entries[i].image.size());
  }
  for (const auto& e : entries) out += e.image;
  return out;
}

TEST(TrayIconFile, ThePngImageOfTheNearestSizeOrNothing) {
  const Entry s16{16, kPng + "sixteen"}, s24{24, kPng + "twenty-four"}, s32{32, kPng + "thirty-two"},
      s256{256, kPng + "big"}, bmp22{22, std::string(40, '\x28')};
  struct Case {
    const char* what;
    std::string file;
    int size;
    std::string want;
  };
  const std::string whole = ico({s16, s24, s32, s256});
  const Case cases[] = {
      {"exact size", ico({s16, {22, kPng + "tray"}, s32}), 22, kPng + "tray"},
      {"nearest larger", whole, 22, s24.image},
      {"256 stored as 0", whole, 200, s256.image},
      {"largest when all are smaller", ico({s16, s24}), 48, s24.image},
      {"a BMP image is passed over", ico({bmp22, s32}), 22, s32.image},
      {"only BMP images", ico({bmp22}), 22, ""},
      {"an image past the end", ico({s16, s24}, true), 24, s16.image},
      {"truncated directory", whole.substr(0, 20), 16, ""},
      {"not an icon file", kPng + std::string(64, 'x'), 16, ""},
      {"empty", "", 16, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ico_png_image(c.file, c.size), c.want) << c.what;
}

}  // namespace
}  // namespace meridoka::platform
