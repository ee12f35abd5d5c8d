// The thumbnail facility on real files: names, signatures, announced sizes, the size rule of the
// preview's boxes, and thumbnails of every format written exclusively into the private folder;
// lying names, huge headers and truncated files give nothing and leave no file behind.
#include "platform/services/thumbnails.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/image_fixtures.h"
#include "tests/support/test_env.h"

namespace meridoka::platform {
namespace {
namespace fs = std::filesystem;
using testing::file_dims;
using testing::make_gif;
using testing::make_image;
using testing::write_file;

// These tests write image files into a temporary folder and compare what the thumbnail functions
// return with sizes and names worked out by hand. Sources go into the fixture's own folder, while
// thumbnails land in thumbnail_dir() unless a folder is passed. That directory is shared state, so
// tests that expect no output count its files before and after, and the others mostly remove what
// they made. The counting helper passes an error code to the iterator, so a folder that cannot be
// opened counts as empty instead of throwing.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// The rows fix that the last extension decides, whatever its case: "photo.jpeg.txt" is a text.
// Leading dots do not begin an extension, so ".png" and "..png" have none while "a..png" does, and
// a dot in a folder's name, as in "album.png/notes", does not count.
TEST(ImageNames, ImagesAndTextsByExtension) {
  struct Case {
    const char* path;
    bool image, text;
  } cases[] = {
      {"Holiday.JPG", true, false},   {"photo.jpeg.txt", false, true}, {"archive.tar.gz", false, false},
      {".png", false, false},         {"album.png/notes", false, false}, {"name.", false, false},
      {"readme.MD", false, true},     {"Makefile", false, false},      {"C:\\pics\\a.WebP", true, false},
      {"x/y.tiff", true, false},      {"run.bat", false, true},        {"..png", false, false},
      {"a..png", true, false},        {"icon.ico", true, false},       {"conf.yml", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_image(c.path), c.image) << c.path;
    EXPECT_EQ(is_text_file(c.path), c.text) << c.path;
  }
}

// The smaller of the two side ratios scales both sides, and it never exceeds 1, so 100 x 50 stays
// as it is. For 4000 x 3000 in 520 x 380 the ratio is 380/3000, which gives 506.67 and so 507.
// Halves go to the even number: 2.5 becomes 2, 3.5 becomes 4 and 292.5 becomes 292. No side falls
// below 1, even in a box of 0 x 0.
TEST(ImageNames, FitSizeFollowsTheBoxRule) {
  struct Case {
    long long ow, oh;
    double bw, bh;
    int w, h;
  } cases[] = {
      {4000, 3000, 520, 380, 507, 380}, {3000, 4000, 520, 380, 285, 380}, {1920, 1080, 520, 380, 520, 292},
      {100, 50, 520, 380, 100, 50},     {520, 380, 520, 380, 520, 380},   {1040, 760, 520, 380, 520, 380},
      {1, 5000, 520, 380, 1, 380},      {5000, 1, 520, 380, 520, 1},      {5, 10, 100, 5, 2, 5},
      {7, 10, 100, 5, 4, 5},            {640, 480, 0, 0, 1, 1},           {4000, 3000, 440, 350, 440, 330},
      {4000, 3000, 440, 300, 400, 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_size(c.ow, c.oh, c.bw, c.bh), std::make_pair(c.w, c.h)) << c.ow << "x" << c.oh;
  }
}

struct Thumbs : ::testing::Test {
  testing::TempDir dir;
  // The switch is set through a free function and outlasts the test that set it. TearDown also
  // runs when an ASSERT leaves the body early, so the next test finds the decoder available again.
  void TearDown() override { set_thumbnails_unavailable_for_test(false); }
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir / name;
    write_file(p, bytes);
    return p;
  }
};

TEST_F(Thumbs, EveryFormatIsToldByItsBytesAndGivesAThumbnail) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageType type;
    int w, h;
  } cases[] = {
      {"a.png", make_image("png", 64, 48, true), ImageType::png, 64, 48},
      {"a.jpg", make_image("jpeg", 1200, 900), ImageType::jpeg, 1200, 900},
      {"a.gif", make_gif(6, 4), ImageType::gif, 6, 4},
      {"a.webp", make_image("webp", 30, 20), ImageType::webp, 30, 20},
      {"a.bmp", make_image("bmp", 33, 17), ImageType::bmp, 33, 17},
      {"a.tif", make_image("tiff", 40, 30), ImageType::tiff, 40, 30},
      {"a.ico", make_image("ico", 32, 32, true), ImageType::ico, 32, 32},
  };
  for (const auto& c : cases) {
    // Stops here when the fixture produced no bytes; otherwise the checks below would fail and
    // seem to blame the thumbnail code.
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    fs::path src = put(c.name, c.bytes);
    // Only the first 64 bytes are handed over, so each type has to be recognisable from the start
    // of the file.
    EXPECT_EQ(sniff_image_type(c.bytes.substr(0, 64)), c.type) << c.name;
    EXPECT_EQ(image_size(src), std::make_pair(c.w, c.h)) << c.name;
    auto t = thumbnail(src, 520, 380);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->parent_path(), thumbnail_dir());
    // The JPEG of 1200 x 900 is the one row that shrinks, to 507 x 380; the others fit the box and
    // must keep their size.
    EXPECT_EQ(file_dims(t->string()), fit_size(c.w, c.h, 520, 380)) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(t->c_str(), &st), 0);
    // The mask leaves out the file type bits, and equality means that group and others get no
    // access at all.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    EXPECT_TRUE(remove_thumbnail(*t));
    EXPECT_FALSE(fs::exists(*t));
  }
  // Checked after the loop, when the calls to thumbnail() have already made the folder.
  struct stat st {};
  ASSERT_EQ(::stat(thumbnail_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// One source against three boxes: 440 x 350 is bound by its width (ratio 0.11, giving 330 high),
// 440 x 300 by its height (ratio 0.1, giving 400 wide), and the call without a box must match 520
// x 380.
TEST_F(Thumbs, ThePreviewsBoxesGiveThePartsSizes) {
  fs::path src = put("big.jpg", make_image("jpeg", 4000, 3000));
  auto a = thumbnail(src, 440, 350);
  auto b = thumbnail(src, 440, 300);
  auto c = thumbnail(src);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(file_dims(a->string()), std::make_pair(440, 330));
  EXPECT_EQ(file_dims(b->string()), std::make_pair(400, 300));
  EXPECT_EQ(file_dims(c->string()), std::make_pair(507, 380));
  for (const auto& p : {*a, *b, *c}) remove_thumbnail(p);
}

TEST_F(Thumbs, NamesAreFreshAndAGivenFolderIsUsed) {
  fs::path src = put("p.png", make_image("png", 10, 10));
  auto a = thumbnail(src), b = thumbnail(src);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& p : {*a, *b}) {
    std::string n = p.filename().string();
    // Nine characters of prefix, ten hex digits and four of extension make 23. This is an ASSERT
    // because substr(19) below throws on a name shorter than 19.
    ASSERT_EQ(n.size(), 23u) << n;
    EXPECT_EQ(n.substr(0, 9), "qw_thumb_");
    EXPECT_EQ(n.substr(19), ".png");
    EXPECT_EQ(n.substr(9, 10).find_first_not_of("0123456789abcdef"), std::string::npos) << n;
    remove_thumbnail(p);
  }
  // The folder is made first and handed over as the target; the thumbnail in it stays outside
  // thumbnail_dir(), so the file counts of other tests do not see it.
  fs::create_directory(dir / "out");
  auto c = thumbnail(src, 520, 380, dir / "out");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->parent_path(), dir / "out");
}

TEST_F(Thumbs, TheDecoderFollowsTheBytesNotTheName) {
  // A PNG named .jpg is still shown; a text named .jpg is nothing.
  fs::path png_as_jpg = put("holiday.jpg", make_image("png", 20, 10));
  auto t = thumbnail(png_as_jpg);
  ASSERT_TRUE(t);
  EXPECT_EQ(file_dims(t->string()), std::make_pair(20, 10));
  remove_thumbnail(*t);

  fs::path text = put("notes.jpg", "this is not a picture at all\n");
  EXPECT_EQ(sniff_image_type(testing::read_file(text)), ImageType::none);
  // Taken after the first thumbnail is removed, and compared with itself later rather than with
  // zero, so files already there do not matter.
  std::size_t before = files_in(thumbnail_dir()).size();
  EXPECT_FALSE(image_size(text));
  EXPECT_FALSE(thumbnail(text));
  EXPECT_EQ(files_in(thumbnail_dir()).size(), before);
}

TEST_F(Thumbs, BadFilesGiveNothingAndLeaveNoFile) {
  std::string png = make_image("png", 300, 200);
  std::string jpg = make_image("jpeg", 300, 200);
  struct Case {
    const char* what;
    fs::path path;
  } cases[] = {
      {"a header announcing 20000 x 20000", put("huge.png", testing::png_header(20000, 20000))},
      {"a truncated PNG", put("cut.png", png.substr(0, png.size() / 2))},
      {"a truncated JPEG", put("cut.jpg", jpg.substr(0, jpg.size() / 3))},
      {"only a signature", put("sig.png", png.substr(0, 8))},
      {"an empty file", put("empty.png", "")},
      {"a folder", dir / "folder.png"},
      {"a missing file", dir / "missing.png"},
      {"an empty path", fs::path()},
  };
  // The table above only holds this path; the folder has to exist before the loop, or its row
  // would merely repeat the missing file.
  fs::create_directory(dir / "folder.png");
  std::size_t before = files_in(thumbnail_dir()).size();
  for (const auto& c : cases) {
    EXPECT_FALSE(thumbnail(c.path)) << c.what;
  }
  EXPECT_EQ(files_in(thumbnail_dir()).size(), before);
  // The header alone tells the size; it is the decoding that is refused.
  EXPECT_EQ(image_size(dir / "huge.png"), std::make_pair(20000, 20000));
  // The same size read straight from bytes, without a file; this function answers in long long
  // where image_size() answers in int.
  EXPECT_EQ(announced_size(ImageType::png, testing::png_header(20000, 20000)),
            std::make_pair(20000LL, 20000LL));
  EXPECT_FALSE(image_size(dir / "folder.png"));
  EXPECT_FALSE(image_size(dir / "missing.png"));
}

// A TIFF's size is read from its first IFD, in either byte order and wherever that IFD stands;
// one over the limit, or one whose IFD gives no size, is refused before a decoder is made.
TEST_F(Thumbs, TiffSizesComeFromTheFirstIfd) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::pair<int, int>> size;
  } cases[] = {
      {"II, LONG sides", testing::tiff_header(20000, 20000, false, true), std::pair(20000, 20000)},
      {"II, SHORT sides", testing::tiff_header(20000, 12000, false, false), std::pair(20000, 12000)},
      {"MM, LONG sides", testing::tiff_header(30000, 20000, true, true), std::pair(30000, 20000)},
      {"MM, SHORT sides", testing::tiff_header(640, 20000, true, false), std::pair(640, 20000)},
      {"the IFD after the first 256 KiB", testing::tiff_header(20000, 20000, true, true, 300000),
       std::pair(20000, 20000)},
      {"an IFD cut short", testing::tiff_header(20000, 20000).substr(0, 20), std::nullopt},
      {"an IFD offset past the end", testing::tiff_header(20000, 20000).substr(0, 4) + std::string("\xff\xff\0\0", 4),
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The numbered names keep the sources apart, and the .jpg ending shows that TIFF is found by
    // its bytes here too.
    fs::path f = put("t" + std::to_string(n++) + ".jpg", c.bytes);
    EXPECT_EQ(sniff_image_type(c.bytes), ImageType::tiff) << c.what;
    EXPECT_EQ(image_size(f), c.size) << c.what;
    EXPECT_FALSE(thumbnail(f)) << c.what;
  }
  // Sides that are neither SHORT nor LONG give no size.
  std::string rational = testing::tiff_header(20000, 20000);
  // Eight bytes of header, two of entry count and two of tag put the first entry's type at byte
  // 12; 5 is RATIONAL in TIFF.
  rational[12] = 5;  // ImageWidth's type
  EXPECT_FALSE(announced_size(ImageType::tiff, rational));
  // The unaltered header does give a size, so the changed type alone explains the refusal above.
  EXPECT_EQ(announced_size(ImageType::tiff, testing::tiff_header(20000, 20000)), std::make_pair(20000LL, 20000LL));
}

TEST_F(Thumbs, WithoutTheDecoderEverythingIsNothing) {
  fs::path src = put("p.png", make_image("png", 10, 10));
  set_thumbnails_unavailable_for_test(true);
  EXPECT_FALSE(thumbnails_available());
  EXPECT_FALSE(image_size(src));
  EXPECT_FALSE(thumbnail(src));
  set_thumbnails_unavailable_for_test(false);
  // The same file has a size again once the switch is back, so the earlier empty answers came from
  // the switch and not from the image.
  EXPECT_TRUE(image_size(src));
}

TEST_F(Thumbs, ThePrivateFolderCanBeRemovedAndIsMadeAgain) {
  fs::path src = put("p.png", make_image("png", 10, 10));
  auto a = thumbnail(src);
  ASSERT_TRUE(a);
  // The path is kept before the removal so that the check looks at the folder that was removed.
  // The first thumbnail needs no removal of its own, as it goes with the folder.
  fs::path old = thumbnail_dir();
  remove_thumbnail_dir();
  EXPECT_FALSE(fs::exists(old));
  auto b = thumbnail(src);
  ASSERT_TRUE(b);
  EXPECT_TRUE(fs::exists(*b));
  remove_thumbnail(*b);
}

}  // namespace
}  // namespace meridoka::platform
