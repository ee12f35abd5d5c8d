// The portable half of the thumbnail facility: names that count as images or texts, image
// formats told by their signatures, the size a header announces, and the thumbnail size rule.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/services/thumbnails.h"

namespace meridoka::platform {
namespace {

// The extension of the last component, lower case with its dot; "" when there is none.
std::string extension_of(const std::filesystem::path& path) {
  std::string s = path.string();
  // Both separators count, so a backslash inside a file name also starts a new component.
  std::size_t cut = s.find_last_of("/\\");
  std::string last = cut == std::string::npos ? s : s.substr(cut + 1);
  std::size_t dot = last.rfind('.');
  if (dot == std::string::npos) return "";
  // Something other than a dot must stand before that dot (".png" and "..png" have none).
  if (last.find_first_not_of('.') >= dot) return "";
  std::string ext = last.substr(dot);
  // Lowers ASCII letters alone, independent of the locale: "Photo.JPG" gives ".jpg".
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

template <std::size_t N>
bool in_set(const std::array<std::string_view, N>& set, const std::string& ext) {
  // The length test turns away both "" and the lone "." of a name that ends in a dot.
  return ext.size() > 1 && std::find(set.begin(), set.end(), ext) != set.end();
}

// These readers do no bounds check; the caller must have made sure that the bytes exist. The casts
// through uint8_t keep a byte of 0x80 or more from being sign-extended where char is signed.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16);
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// substr shortens to what is there, so a head shorter than the signature compares unequal instead
// of throwing.
bool starts(std::string_view head, std::string_view sig) { return head.substr(0, sig.size()) == sig; }

using Size = std::optional<std::pair<long long, long long>>;

Size jpeg_size(std::string_view b) {
  // Walks the marker segments up to the first frame header.
  std::size_t i = 2;
  // Four bytes are needed per step: 0xFF, the marker and the two-byte length. The walk starts at
  // 2, past the start-of-image marker.
  while (i + 4 <= b.size()) {
    if (std::uint8_t(b[i]) != 0xFF) return std::nullopt;
    std::uint8_t m = std::uint8_t(b[i + 1]);
    if (m == 0xFF) {  // fill byte
      // Moves one byte, not two, because the second 0xFF may itself begin the real marker.
      ++i;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
      i += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // end of image or scan before a frame
    std::uint32_t len = be16(b, i + 2);
    // The length counts its own two bytes, so a smaller value is malformed.
    if (len < 2) return std::nullopt;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning).
    bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      // After marker and length comes one precision byte, then height at i + 5 and width at i + 7,
      // so the frame must reach i + 9. The height is stored first, hence the swapped order in the
      // pair.
      if (i + 9 > b.size()) return std::nullopt;
      return std::pair<long long, long long>(be16(b, i + 7), be16(b, i + 5));
    }
    // Skips the marker and the segment: at i = 2 with a length of 16 the next marker is at 20.
    i += 2 + len;
  }
  return std::nullopt;
}

Size webp_size(std::string_view b) {
  // The furthest read below ends at byte 29, so this one check covers the three chunk kinds.
  if (b.size() < 30) return std::nullopt;
  std::string_view chunk = b.substr(12, 4);
  // The canvas sides are stored less one in 24 bits: 1919 means 1920.
  if (chunk == "VP8X") return std::pair<long long, long long>(le24(b, 24) + 1LL, le24(b, 27) + 1LL);
  if (chunk == "VP8L") {
    if (std::uint8_t(b[20]) != 0x2F) return std::nullopt;
    // Two 14-bit fields follow the 0x2F signature byte, width in the low bits and height above it,
    // both stored less one.
    std::uint32_t bits = le32(b, 21);
    return std::pair<long long, long long>((bits & 0x3FFF) + 1LL, ((bits >> 14) & 0x3FFF) + 1LL);
  }
  if (chunk == "VP8 ") {
    if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
    // The top two bits of each field are a scaling hint and are masked off.
    return std::pair<long long, long long>(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  return std::nullopt;
}

Size bmp_size(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  std::uint32_t dib = le32(b, 14);
  // The 12-byte header has 16-bit sides; the others handled here have signed 32-bit ones.
  if (dib == 12) return std::pair<long long, long long>(le16(b, 18), le16(b, 20));
  auto w = static_cast<std::int32_t>(le32(b, 18));
  auto h = static_cast<std::int32_t>(le32(b, 22));
  // A negative height marks rows stored top down, so -480 announces 480. llabs works in long long,
  // where the smallest 32-bit value also has a positive counterpart.
  return std::pair<long long, long long>(std::llabs(w), std::llabs(h));
}

Size ico_size(std::string_view b) {
  std::uint32_t n = le16(b, 4);
  long long w = 0, h = 0;
  // Stops at the announced count or the last whole entry in b, whichever comes first; 22 bytes
  // hold exactly one entry.
  for (std::uint32_t k = 0; k < n && 6 + 16 * (k + 1) <= b.size(); ++k) {
    std::size_t e = 6 + 16 * k;
    // A side is one byte, in which 0 stands for 256.
    long long ew = std::uint8_t(b[e]) ? std::uint8_t(b[e]) : 256;
    long long eh = std::uint8_t(b[e + 1]) ? std::uint8_t(b[e + 1]) : 256;
    // Keeps the entry with the largest area, the earlier one on a tie.
    if (ew * eh > w * h) w = ew, h = eh;
  }
  if (w == 0) return std::nullopt;
  return std::pair<long long, long long>(w, h);
}

// The TIFF field types that hold a width or length.
constexpr std::uint32_t TIFF_SHORT = 3, TIFF_LONG = 4;
constexpr std::uint32_t TIFF_IMAGE_WIDTH = 256, TIFF_IMAGE_LENGTH = 257;

bool tiff_big_endian(std::string_view head) { return starts(head, "MM"); }

}  // namespace

std::optional<std::uint32_t> tiff_ifd_offset(std::string_view head) {
  if (head.size() < 8 || sniff_image_type(head) != ImageType::tiff) return std::nullopt;
  std::uint32_t off = tiff_big_endian(head) ? be32(head, 4) : le32(head, 4);
  // The header takes 8 bytes, so a smaller offset would point back into it.
  if (off < 8) return std::nullopt;
  return off;
}

std::optional<std::pair<long long, long long>> tiff_ifd_size(std::string_view head, std::string_view ifd) {
  if (head.size() < 8 || ifd.size() < 2) return std::nullopt;
  const bool be = tiff_big_endian(head);
  // The byte order comes from head while the offsets are relative to ifd, so the directory may
  // have been read separately from the file.
  auto u16 = [&](std::size_t at) { return be ? be16(ifd, at) : le16(ifd, at); };
  auto u32 = [&](std::size_t at) { return be ? be32(ifd, at) : le32(ifd, at); };
  const std::uint32_t count = u16(0);
  long long w = 0, h = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Entries of 12 bytes follow a two-byte count, so entry 3 starts at 38.
    const std::size_t e = 2 + 12 * std::size_t(k);
    if (e + 12 > ifd.size()) return std::nullopt;
    const std::uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
    if (tag != TIFF_IMAGE_WIDTH && tag != TIFF_IMAGE_LENGTH) continue;
    // One value, held in the entry itself: a SHORT in its first two bytes, a LONG in all four.
    if (n != 1 || (type != TIFF_SHORT && type != TIFF_LONG)) return std::nullopt;
    const long long v = type == TIFF_SHORT ? u16(e + 8) : u32(e + 8);
    (tag == TIFF_IMAGE_WIDTH ? w : h) = v;
    // Returns as soon as both sides are known, so an ifd cut off after them still works. A side of
    // 0 does not satisfy this and ends in nothing.
    if (w > 0 && h > 0) return std::pair<long long, long long>(w, h);
  }
  return std::nullopt;
}

bool is_image(const std::filesystem::path& path) { return in_set(IMAGE_EXT, extension_of(path)); }
bool is_text_file(const std::filesystem::path& path) { return in_set(TEXT_EXT, extension_of(path)); }

ImageType sniff_image_type(std::string_view h) {
  if (starts(h, "\x89PNG\r\n\x1a\n")) return ImageType::png;
  if (starts(h, "\xFF\xD8\xFF")) return ImageType::jpeg;
  if (starts(h, "GIF87a") || starts(h, "GIF89a")) return ImageType::gif;
  if (h.size() >= 12 && starts(h, "RIFF") && h.substr(8, 4) == "WEBP") return ImageType::webp;
  // Two letters are a weak signature that plain text can share, so the size of the information
  // header must also be a known one.
  if (h.size() >= 18 && starts(h, "BM")) {
    std::uint32_t dib = le32(h, 14);
    if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124)
      return ImageType::bmp;
  }
  // The signature holds zero bytes, so its length is given explicitly. 22 bytes are the 6-byte
  // header and one entry, which ico_size needs.
  if (h.size() >= 22 && starts(h, std::string_view("\0\0\1\0", 4)) && le16(h, 4) > 0) return ImageType::ico;
  if (starts(h, std::string_view("II*\0", 4)) || starts(h, std::string_view("MM\0*", 4))) return ImageType::tiff;
  return ImageType::none;
}

std::optional<std::pair<long long, long long>> announced_size(ImageType type, std::string_view h) {
  switch (type) {
    case ImageType::png:
      // The first chunk's type follows the 8-byte signature and a 4-byte length; width and height
      // come right after it, at 16 and 20.
      if (h.size() < 24 || h.substr(12, 4) != "IHDR") return std::nullopt;
      return std::pair<long long, long long>(be32(h, 16), be32(h, 20));
    case ImageType::gif:
      if (h.size() < 10) return std::nullopt;
      return std::pair<long long, long long>(le16(h, 6), le16(h, 8));
    case ImageType::jpeg:
      return jpeg_size(h);
    case ImageType::webp:
      return webp_size(h);
    case ImageType::bmp:
      return bmp_size(h);
    case ImageType::ico:
      return ico_size(h);
    case ImageType::tiff: {
      auto off = tiff_ifd_offset(h);
      // The offset counts from the start of the file, which is why h must begin there too.
      if (!off || *off >= h.size()) return std::nullopt;
      return tiff_ifd_size(h, h.substr(*off));
    }
    case ImageType::none:
      break;
  }
  return std::nullopt;
}

std::pair<int, int> fit_size(long long ow, long long oh, double width, double height) {
  if (ow <= 0 || oh <= 0) return {1, 1};
  // For 4000 x 3000 in 520 x 380 the ratios are 0.13 and 0.12667; the smaller one gives 507 x 380.
  double scale = std::min({width / static_cast<double>(ow), height / static_cast<double>(oh), 1.0});
  // A negative box side would give a negative scale; at 0 both sides end as 1.
  scale = std::max(scale, 0.0);
  // nearbyint rounds to the nearest whole number, a half to the even one.
  std::fesetround(FE_TONEAREST);
  auto side = [&](long long n) {
    double v = std::nearbyint(static_cast<double>(n) * scale);
    // A very flat image would otherwise lose a side: 5000 x 2 in 520 x 380 has scale 0.104, and
    // 0.208 rounds to 0.
    return static_cast<int>(std::max(1.0, v));
  };
  return {side(ow), side(oh)};
}

}  // namespace meridoka::platform
