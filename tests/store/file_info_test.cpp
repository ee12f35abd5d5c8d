// Checksum, content type and size text.
#include "backend/store/file_info.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace meridoka::store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// One file is exactly 1 MiB and one a byte longer, where a loop that reads in blocks could drop a
// short last piece or stumble over an empty one. The two digests must differ, so the extra byte is
// counted.
TEST(Sha256File, KnownDigestsAndBlockBoundaries) {
  TempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "abc", "abc");
  write_file(dir / "block", std::string(1048576, 'a'));
  write_file(dir / "block1", std::string(1048577, 'a'));
  EXPECT_EQ(sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file(dir / "block"), "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360");
  EXPECT_NE(sha256_file(dir / "block"), sha256_file(dir / "block1"));
}

TEST(Sha256File, UnreadableFileRaises) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // Failure is an exception, not an empty digest. On Linux a folder can be opened for reading and
  // fails only when it is read, so read errors have to be noticed as well as open errors;
  // otherwise the folder would get the digest of an empty file.
  EXPECT_THROW(sha256_file(dir / "missing"), fs::filesystem_error);
  EXPECT_THROW(sha256_file(dir / "dangling"), fs::filesystem_error);
  EXPECT_THROW(sha256_file(dir / "folder"), fs::filesystem_error);
}

// Case is ignored and only the last extension counts, so "archive.tar.gz" is a gzip file. Text
// types here carry a charset except "text/html". No extension, an empty one and an unknown one all
// give the general binary type.
TEST(MimeOf, OwnTableFirstThenSystemThenFallback) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"photo.HEIC", "image/heic"},
      {"notes.TXT", "text/plain; charset=utf-8"},
      {"a.csv", "text/csv; charset=utf-8"},
      {"app.apk", "application/vnd.android.package-archive"},
      {"archive.tar.gz", "application/gzip"},
      {"page.html", "text/html"},
      {"pic.PNG", "image/png"},
      {"noext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"odd.zzqq", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_of(c.name), c.type) << c.name;
}

// The unit is chosen before rounding, so 1048575 is still in KB and shows as 1024.0. 1280 bytes
// are exactly 1.25 KB and round to the even digit, 1.2. TB is the last unit, so larger values just
// grow to 3072.0 TB, and a negative count stays in bytes.
TEST(Human, UnitsAndRounding) {
  struct Case {
    double n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1000000000, "953.7 MB"},
      {1099511627776.0, "1.0 TB"},
      {3.0 * 1125899906842624.0, "3072.0 TB"},
      {-5, "-5 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace meridoka::store
