// Stored ZIP copies, checked with unzip and zipinfo.
#include "backend/store/zip_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>

#include "backend/store/folders.h"
#include "base/clock.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Builds archives through zip_copy_of and _zip_copy inside a data root of the test's own, then
// judges them with unzip and zipinfo instead of with the store's code. An archive's name is made
// of the item's id, the file's size and its modification time in whole seconds, so the tests pin
// file times with set_mtime to steer whether an archive is reused or built anew. SetUp sets the
// environment before init_folders, and the tests reach the receive folder through folders().RECV.
// Finished archives and temporaries are both looked for in its _zip folder.
class ZipCopyTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env;
  // Whole seconds, because set_mtime drops fractions; a file set to T - 100 can then be compared
  // exactly.
  double T = std::floor(base::now());

  void SetUp() override {
    // A ZIP entry's basic time field is local time without a zone, so the zone is pinned; tzset
    // makes the C library take up the new TZ in this process.
    env.set("TALVERNIX_HOME", home.path().string()).set("TZ", "UTC");
    ::tzset();
    init_folders();
  }
  // The clean-up test installs a clock that captures the fixture, so it must be unhooked before
  // the fixture is destroyed.
  void TearDown() override { base::set_clock_for_test(nullptr); }
  // Sets access and modification time alike. A failed ASSERT returns from this helper only, so the
  // calling test records the failure but runs on.
  static void set_mtime(const fs::path& p, double when) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(when);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
  }
  // Sorted because directory_iterator gives no fixed order, which lets callers compare against a
  // plain list. Throws if the folder does not exist.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // zipinfo's one-line listing of the archive's entries.
  static std::string listing(const fs::path& zip) { return run_tool({"zipinfo", "-1", zip.string()}).out; }
};

TEST_F(ZipCopyTest, OneStoredEntryUnderTheItemsName) {
  // The name on disk differs from the item's name, so the listing shows which of the two the entry
  // took.
  fs::path file = folders().RECV / "IMG_0001(2).jpg";
  const std::string bytes = "\xff\xd8\xff\xe0 jpeg-ish bytes, stored as they are\n";
  write_file(file, bytes);
  set_mtime(file, 1700000000);
  Json item{{"id", "a1b2c3d4e5f6"}, {"kind", "file"}, {"name", "假期 照片.jpg"}};

  fs::path zip = zip_copy_of(item, file);
  // The bytes above count 40, so the name here is a1b2c3d4e5f6-40-1700000000.zip.
  EXPECT_EQ(zip, folders().RECV / "_zip" / ("a1b2c3d4e5f6-" + std::to_string(bytes.size()) + "-1700000000.zip"));
  EXPECT_EQ(names_in(folders().RECV / "_zip"), std::vector<std::string>{zip.filename().string()}) << "no temporary left";

  auto test = run_tool({"unzip", "-t", zip.string()});
  EXPECT_EQ(test.status, 0) << test.out;
  EXPECT_EQ(listing(zip), "假期 照片.jpg\n");
  auto verbose = run_tool({"zipinfo", "-v", zip.string()});
  EXPECT_NE(verbose.out.find("compression method:                             none (stored)"), std::string::npos)
      << verbose.out;
  auto content = run_tool({"unzip", "-p", zip.string(), "假期 照片.jpg"});
  EXPECT_EQ(content.out, bytes);
  // The entry bears the file's modification time (local time, here UTC).
  auto when = run_tool({"zipinfo", "-T", "-s", zip.string()});
  // 1700000000 is 2023-11-14 22:13:20 UTC. The even second matters: the basic ZIP time field
  // counts in steps of two seconds.
  EXPECT_NE(when.out.find("20231114.221320"), std::string::npos) << when.out;
}

TEST_F(ZipCopyTest, ItemsFileIsFoundThroughItsRecord) {
  write_file(folders().RECV / "图片" / "cat.png", "png");
  // Here only the record is handed over, and its "stored" path is looked up below the receive
  // folder.
  fs::path zip = _zip_copy(Json{{"id", "c0ffee000001"}, {"kind", "file"}, {"name", "cat.png"}, {"stored", "图片/cat.png"}});
  EXPECT_EQ(run_tool({"unzip", "-p", zip.string(), "cat.png"}).out, "png");

  write_file(home.path() / "outside.txt", "secret");
  // One path that climbs out of the receive folder, one that is empty and one whose file is
  // absent; each must throw rather than yield an archive.
  for (const char* stored : {"../outside.txt", "", "图片/missing.png"})
    EXPECT_THROW(_zip_copy(Json{{"id", "c0ffee000002"}, {"kind", "file"}, {"name", "x"}, {"stored", stored}}),
                 std::exception)
        << stored;
}

TEST_F(ZipCopyTest, EntryAndArchiveNames) {
  fs::path file = folders().RECV / "on-disk.txt";
  write_file(file, "x");
  // Slash and backslash each become an underscore, so a/b\c.txt gives a_b_c.txt. An empty or
  // absent name falls back to the name on disk, and a bare ".." becomes "_".
  struct Case {
    Json item;
    std::string entry;
  } cases[] = {
      {Json{{"id", "abc"}, {"name", "a/b\\c.txt"}}, "a_b_c.txt"},
      {Json{{"id", "abc"}, {"name", ""}}, "on-disk.txt"},
      {Json{{"id", "abc"}}, "on-disk.txt"},
      {Json{{"id", "abc"}, {"name", ".."}}, "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(zip_entry_name(c.item, file), c.entry) << c.item.dump();
  // A missing or empty id is written as "x", followed by size and time: size 12 and time 99 give
  // x-12-99.zip.
  EXPECT_EQ(zip_name(Json{{"name", "n"}}, 12, 99), "x-12-99.zip");
  EXPECT_EQ(zip_name(Json{{"id", ""}}, 0, 5), "x-0-5.zip");

  // The dots stay but each slash is replaced, so unpacking the entry cannot climb out of the
  // target folder.
  fs::path zip = zip_copy_of(Json{{"name", "../../evil/name.txt"}}, file);
  EXPECT_EQ(zip.filename().string().substr(0, 2), "x-");
  EXPECT_EQ(listing(zip), ".._.._evil_name.txt\n");
}

TEST_F(ZipCopyTest, ReusedWhileUnchangedRebuiltWhenTouched) {
  fs::path file = folders().RECV / "movie.mp4";
  write_file(file, "first");
  set_mtime(file, 1700000000);
  Json item{{"id", "feedfacecafe"}, {"name", "movie.mp4"}};
  fs::path first = zip_copy_of(item, file);
  struct stat a {};
  ASSERT_EQ(::stat(first.c_str(), &a), 0);
  // Only 100 seconds old, so well inside the time an archive is kept.
  set_mtime(first, T - 100);  // a rewrite would move this

  EXPECT_EQ(zip_copy_of(item, file), first);
  struct stat b {};
  ASSERT_EQ(::stat(first.c_str(), &b), 0);
  // The inode would change if a new file were moved into place, and the time below if the old one
  // were rewritten, so together they show the archive was left alone.
  EXPECT_EQ(b.st_ino, a.st_ino);
  EXPECT_EQ(b.st_mtim.tv_sec, static_cast<time_t>(T - 100));

  // Same size, same second: not noticed.
  write_file(file, "other");
  // "first" and "other" are both five bytes and the time is put back, so the expected name is
  // again feedfacecafe-5-1700000000.zip and the archive is reused.
  set_mtime(file, 1700000000);
  EXPECT_EQ(zip_copy_of(item, file), first);

  // One second more changes the last part of the name, so a second archive is built beside the
  // first.
  set_mtime(file, 1700000001);
  fs::path touched = zip_copy_of(item, file);
  EXPECT_NE(touched, first);
  EXPECT_TRUE(fs::exists(first)) << "the older archive waits for a clean-up";
  EXPECT_EQ(run_tool({"unzip", "-p", touched.string(), "movie.mp4"}).out, "other");

  // An empty file under the expected name is rebuilt.
  write_file(touched, "");
  EXPECT_EQ(zip_copy_of(item, file), touched);
  EXPECT_GT(fs::file_size(touched), 0u);
}

// Whatever stands under an archive's name without being the archive built for the file (a
// link to a file of someone else's, a folder-free archive of another entry or size, bytes that
// are no archive) is never served: a fresh archive of the file takes its place.
TEST_F(ZipCopyTest, ACachedArchiveIsServedOnlyWhenItIsTheFilesOwn) {
  fs::path file = folders().RECV / "setup.apk";
  write_file(file, "PK the real app");
  set_mtime(file, 1700000000);
  Json item{{"id", "abcabcabcabc"}, {"name", "setup.apk"}};
  // Worked out beforehand with zip_name, so that each case can plant something there before
  // zip_copy_of looks.
  const fs::path archive = folders().RECV / "_zip" / zip_name(item, fs::file_size(file), 1700000000);
  fs::path other = folders().RECV / "elsewhere" / "setup.apk";
  write_file(other, "PK the wrong app");  // same length as the real one
  // This archive has the expected entry name but other content; the next one has the right content
  // under another entry name.
  fs::path foreign = zip_copy_of(Json{{"id", "f0f0f0f0f0f0"}, {"name", "setup.apk"}}, other);
  fs::path renamed = zip_copy_of(Json{{"id", "e0e0e0e0e0e0"}, {"name", "other.apk"}}, file);
  struct Case {
    std::string name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another archive", [&] { fs::create_symlink(foreign, archive); }},
      {"a link to nowhere", [&] { fs::create_symlink(folders().RECV / "gone.zip", archive); }},
      {"an archive of another entry", [&] { fs::copy_file(renamed, archive); }},
      {"bytes that are no archive", [&] { write_file(archive, "not a zip at all"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears what the previous round left. For a link this removes the link itself and not its
    // target, and the first round finds nothing, which is no error.
    fs::remove(archive, ec);
    fs::create_directories(archive.parent_path());
    c.plant();
    EXPECT_EQ(zip_copy_of(item, file), archive);
    // The link has to be replaced by a real file, not written through.
    EXPECT_FALSE(fs::is_symlink(archive));
    EXPECT_EQ(run_tool({"unzip", "-p", archive.string(), "setup.apk"}).out, "PK the real app");
  }
  // The archive the link pointed to still holds its own content.
  EXPECT_EQ(run_tool({"unzip", "-p", foreign.string(), "setup.apk"}).out, "PK the wrong app");
}

TEST_F(ZipCopyTest, CleanUpRemovesEntriesOlderThanSixHours) {
  // Time stands still, so the age of exactly ZIP_TTL below does not grow while the test runs.
  base::set_clock_for_test([this] { return T; });
  fs::path dir = folders().RECV / "_zip";
  fs::create_directories(dir);
  write_file(dir / "old-1-1.zip", "z");
  set_mtime(dir / "old-1-1.zip", T - ZIP_TTL - 1);
  write_file(dir / "edge-1-1.zip", "z");
  // Exactly ZIP_TTL old is still kept; the file one second older goes.
  set_mtime(dir / "edge-1-1.zip", T - ZIP_TTL);
  // A temporary left behind by a broken build falls under the same age rule as a finished archive.
  write_file(dir / "left.zip.0a0b0c.part", "half");
  set_mtime(dir / "left.zip.0a0b0c.part", T - ZIP_TTL - 60);

  fs::path file = folders().RECV / "doc.pdf";
  write_file(file, "%PDF");
  set_mtime(file, T - ZIP_TTL * 2);  // the new archive is not judged by its file's age
  // Making an archive is also what sets off the clean-up.
  fs::path zip = zip_copy_of(Json{{"id", "0123456789ab"}, {"name", "doc.pdf"}}, file);
  // names_in sorts by byte, so the new archive, whose name starts with a digit, comes before
  // "edge".
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{zip.filename().string(), "edge-1-1.zip"}));
}

TEST_F(ZipCopyTest, FailuresRaiseAndLeaveNoHalfArchive) {
  fs::path file = folders().RECV / "song.flac";
  // Well above the 50000-byte limit set further down, so that the write breaks off in the middle.
  write_file(file, std::string(200000, 'a'));
  Json item{{"id", "aaaaaaaaaaaa"}, {"name", "song.flac"}};

  EXPECT_THROW(zip_copy_of(item, folders().RECV / "missing.flac"), std::exception);
  // The link exists but its target does not.
  fs::create_symlink(folders().RECV / "gone", folders().RECV / "dangling.flac");
  EXPECT_THROW(zip_copy_of(item, folders().RECV / "dangling.flac"), std::exception);

  // A folder in the way of the archive.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // This file's time was not pinned, so the name is built from what stat reports.
  fs::path in_way = folders().RECV / "_zip" / zip_name(item, 200000, st.st_mtim.tv_sec);
  // The inner folder makes the obstacle non-empty, so a plain remove cannot clear it away.
  fs::create_directories(in_way / "inner");
  EXPECT_THROW(zip_copy_of(item, file), std::exception);
  // Only the obstacle is left, which shows the temporary was removed after the failure.
  EXPECT_EQ(names_in(folders().RECV / "_zip"), std::vector<std::string>{in_way.filename().string()});
  fs::remove_all(in_way);

  // The file limit stops the write half-way.
  ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ ends the process by default. With it ignored, a write beyond the limit fails with an
  // error that the code can report.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
  // again.
  struct rlimit small = old;
  small.rlim_cur = 50000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept until the limit is restored, because the limit covers the whole process,
  // including any file the test output goes to.
  bool threw = false;
  try {
    zip_copy_of(item, file);
  } catch (const std::exception&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(names_in(folders().RECV / "_zip").empty());

  // The archive folder's place taken by a file.
  fs::remove_all(folders().RECV / "_zip");
  // With a plain file of that name in the way, the archive folder cannot be made.
  write_file(folders().RECV / "_zip", "not a folder");
  EXPECT_THROW(zip_copy_of(item, file), std::exception);
}

TEST_F(ZipCopyTest, SparseFileOverFourGiBUsesZip64) {
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(folders().RECV.c_str(), &vfs), 0);
  // 4 GiB + 4103 = 4294971399 bytes, just over the 4294967295 that a 32-bit ZIP size field can
  // hold.
  const std::uint64_t size = (std::uint64_t{4} << 30) + 4096 + 7;
  // Asks for room for the full stored size plus 2 GiB to spare, and skips the test otherwise.
  if (static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < size + (std::uint64_t{2} << 30))
    GTEST_SKIP() << "not enough free space for a 4 GiB archive";
  fs::path file = folders().RECV / "disk.img";
  {
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Writing the last seven bytes at their final offset leaves a hole between head and tail,
    // which reads as zeros and takes hardly any disk space.
    ASSERT_EQ(::pwrite(fd, "tail!!!", 7, static_cast<off_t>(size - 7)), 7);
    ::close(fd);
  }
  fs::path zip = zip_copy_of(Json{{"id", "bbbbbbbbbbbb"}, {"name", "disk.img"}}, file);
  auto info = run_tool({"zipinfo", "-v", zip.string()});
  EXPECT_NE(info.out.find("uncompressed size:                              " + std::to_string(size)),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("none (stored)"), std::string::npos);
  // Reads the whole entry and compares its checksum, so data past the 4 GiB mark is covered too.
  auto test = run_tool({"unzip", "-tq", zip.string()});
  EXPECT_EQ(test.status, 0) << test.out;
  fs::remove(zip);
}

}  // namespace
}  // namespace meridoka::store
