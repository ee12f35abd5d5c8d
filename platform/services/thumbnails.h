// Image sizes and PNG thumbnails for the preview window: which names count as images or text,
// what an image file's header announces, and a thumbnail of an image scaled into a box, written
// as a PNG file of our own in a private folder. The decoder is picked from the file's first
// bytes, never from its name; an image whose header announces no size, or more than
// MAX_IMAGE_PIXELS, is refused before a decoder is made. Nothing here logs or shows anything: every failure is "nothing".
// Every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace meridoka::platform {

// The extensions (lower case, with the dot) that the preview treats as images and as texts.
inline constexpr std::array<std::string_view, 9> IMAGE_EXT = {".bmp", ".gif", ".ico", ".jpeg", ".jpg",
                                                             ".png", ".tif", ".tiff", ".webp"};
inline constexpr std::array<std::string_view, 16> TEXT_EXT = {
    ".bat", ".css", ".csv", ".htm", ".html", ".ini", ".js",  ".json",
    ".log", ".md",  ".py",  ".sh",  ".txt", ".xml",  ".yaml", ".yml"};

// True when the last component's extension (from its last dot, with something other than a dot
// before that dot) is one of IMAGE_EXT / TEXT_EXT, in any letter case.
bool is_image(const std::filesystem::path& path);
bool is_text_file(const std::filesystem::path& path);

// The largest image (width x height, as its header announces it) that is decoded at all.
inline constexpr long long MAX_IMAGE_PIXELS = 100'000'000;

// The image formats told apart by their first bytes.
enum class ImageType { none, png, jpeg, gif, webp, bmp, ico, tiff };

// The format whose signature head starts with; none for anything else (a text named .jpg).
ImageType sniff_image_type(std::string_view head);

// The width and height that the header in head announces for an image of that type, or nothing
// when head does not hold them (too short, a TIFF whose first IFD lies beyond head).
std::optional<std::pair<long long, long long>> announced_size(ImageType type, std::string_view head);

// TIFF (either byte order, "II" or "MM"): where the first IFD starts, from the header in head;
// nothing when head is no TIFF header or the offset points into the header.
std::optional<std::uint32_t> tiff_ifd_offset(std::string_view head);
// The ImageWidth and ImageLength (one SHORT or LONG each) of the IFD at the start of ifd, read in
// head's byte order; nothing when ifd is cut short before both are found or gives them otherwise.
std::optional<std::pair<long long, long long>> tiff_ifd_size(std::string_view head, std::string_view ifd);

// Whether the decoder is at hand (the preview shows no thumbnails without it).
bool thumbnails_available();
// Tests: pretend the decoder is missing (true) or restore it (false).
void set_thumbnails_unavailable_for_test(bool off);

// The width and height of the image at src from its header, without decoding its pixels; nothing
// for a missing file, a folder, a file of no known image format, a header that gives no size or
// a side of 0. No decoder is asked.
std::optional<std::pair<int, int>> image_size(const std::filesystem::path& src);

// The size of a thumbnail of an ow x oh image in a width x height box: scaled by the smallest of
// width/ow, height/oh and 1 (never enlarged), each side rounded to the nearest whole number (a
// half to the even one) and at least 1.
std::pair<int, int> fit_size(long long ow, long long oh, double width, double height);

// Decodes the image at src, scales it into the box (fit_size) and writes it as a new PNG file
// "qw_thumb_" + 10 hex digits + ".png", created exclusively with mode 0600 in out_dir when given
// and not empty, else in the private thumbnail folder. The path written, or nothing: a missing
// file, a folder, an unknown format, a header that gives no size, an image announcing more than
// MAX_IMAGE_PIXELS, a damaged or
// truncated file, or a failed write (no partial file is left behind). The file is the caller's.
std::optional<std::filesystem::path> thumbnail(const std::filesystem::path& src, double width = 520,
                                               double height = 380,
                                               const std::filesystem::path& out_dir = {});

// The private folder of thumbnails (made on first use with mode 0700 in the temporary folder,
// unique to this process); empty when it cannot be made.
std::filesystem::path thumbnail_dir();
// Removes a thumbnail file; false when it was not removed (already gone counts as removed).
bool remove_thumbnail(const std::filesystem::path& file);
// Removes the private folder with whatever is left in it (at the end of the program).
void remove_thumbnail_dir();

}  // namespace meridoka::platform
