// The record accessors on records of every shape, the owning file descriptor and the file
// operations beside it.
#include "base/record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "base/fd.h"
#include "tests/support/test_env.h"

namespace meridoka::base {
namespace {

// Checks JSON lookups that answer an absent or mistyped member with a fallback, a descriptor owner
// that moves, closes or releases its number, and file operations that report failures as errno
// values. write_all hands its error back through the last argument, while move_no_replace returns
// it, with 0 for success. The file tests read the results back from disk, so a reported failure
// must also match what was left there.
TEST(Record, AccessorsGiveNeutralValuesForAbsentAndMistypedMembers) {
  const Json rec = Json::parse(R"({"s": "x", "n": 2.75, "i": 7, "neg": -3, "b": true, "z": 0, "e": "", "a": [],
                                   "o": {"k": 1}, "nul": null, "big": 1e300})");
  EXPECT_EQ(text_of(rec, "s"), "x");
  EXPECT_EQ(text_of(rec, "n"), "");
  EXPECT_EQ(text_of(rec, "gone"), "");
  EXPECT_EQ(text_of(Json::array({1}), "s"), "");
  EXPECT_EQ(text_of(Json("text"), "s"), "");
  EXPECT_DOUBLE_EQ(number_of(rec, "n"), 2.75);
  EXPECT_DOUBLE_EQ(number_of(rec, "i"), 7.0);
  EXPECT_DOUBLE_EQ(number_of(rec, "s", -1.0), -1.0);
  EXPECT_DOUBLE_EQ(number_of(Json(nullptr), "n", 4.0), 4.0);
  EXPECT_EQ(int_of(rec, "i"), 7);
  // The fraction is dropped, not rounded: 2.75 gives 2, where rounding would give 3.
  EXPECT_EQ(int_of(rec, "n"), 2);
  EXPECT_EQ(int_of(rec, "neg"), -3);
  // A boolean does not count as a number here, so true gives the fallback -1 and not 1.
  EXPECT_EQ(int_of(rec, "b", -1), -1);
  EXPECT_EQ(int_of(rec, "gone", -1), -1);

  struct {
    const char* key;
    bool truth;
  } cases[] = {{"s", true}, {"n", true}, {"b", true}, {"o", true}, {"z", false}, {"e", false},
               {"a", false}, {"nul", false}, {"gone", false}};
  for (const auto& c : cases) EXPECT_EQ(flag_of(rec, c.key), c.truth) << c.key;
  EXPECT_FALSE(truthy(Json(0.0)));
  EXPECT_TRUE(truthy(Json(-0.5)));
  EXPECT_FALSE(flag_of(Json::array(), "s"));
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    // The moved-from owner must hold nothing, or its destructor would close a number that now
    // belongs to b.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b.close_now(), 0);
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(b.close_now(), 0);  // nothing left to close
  }
  // Asked before the next open, which may be given the same number again and would make it look
  // open.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed exactly by close_now, not twice
  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  {
    UniqueFd c(kept);
    EXPECT_EQ(c.release(), kept);
  }
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);  // released: still open
  ::close(kept);
}

namespace fs = std::filesystem;
using testing::TempDir;

// Letters whose order shifts by one every 251 bytes: index 250 gives 'i', and 251 gives 'q' where
// the plain step of 7 would give 'p'. The text repeats only every 3263 bytes, so a block of 4096
// written at the wrong place would show.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(FileOps, WriteAllWritesEveryByteOrSaysWhyNot) {
  TempDir dir;
  const std::string bytes = pattern(3 * 1024 * 1024 + 17);
  {
    UniqueFd f(::open((dir / "whole").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(f.valid());
    int err = 0;
    EXPECT_TRUE(write_all(f.get(), bytes.data(), bytes.size(), err));
    EXPECT_EQ(err, 0);
  }
  EXPECT_EQ(testing::read_file(dir / "whole"), bytes);

  // Beyond the file-size limit the first write is cut short and the next fails: what fitted is
  // in the file and the failure is EFBIG.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // Ignored before the limit is lowered, because by default this signal ends the process instead
  // of letting write fail with EFBIG.
  auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  // Only the soft limit goes down. The hard one stays, so the old value can be put back without
  // privileges.
  small.rlim_cur = 10000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int err = 0;
  bool ok = true;
  {
    UniqueFd f(::open((dir / "cut").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(f.valid());
    ok = write_all(f.get(), bytes.data(), 30000, err);
  }
  ::setrlimit(RLIMIT_FSIZE, &was);
  // The limit and the handler belong to the whole process, so both are restored before the results
  // held in ok and err are judged.
  std::signal(SIGXFSZ, old_signal);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(testing::read_file(dir / "cut"), bytes.substr(0, 10000));

  UniqueFd ro(::open((dir / "whole").c_str(), O_RDONLY | O_CLOEXEC));
  // Cleared because it still holds EFBIG from the cut write.
  err = 0;
  EXPECT_FALSE(write_all(ro.get(), "x", 1, err));
  EXPECT_EQ(err, EBADF);
}

// Each case gets its own folder and checks both ends of the move: on a refusal the source keeps
// its bytes and whatever held the target name is untouched.
TEST(FileOps, MoveNoReplaceMovesOnlyToAFreeName) {
  struct Case {
    const char* what;
    bool source;        // the file to move exists
    const char* taken;  // what stands at the target: "", "file", "link" (dangling), "folder"
    int result;
  } cases[] = {
      {"a free name", true, "", 0},
      {"a file at the name", true, "file", EEXIST},
      {"a dangling link at the name", true, "link", EEXIST},
      {"a folder at the name", true, "folder", EEXIST},
      {"no file to move", false, "", ENOENT},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path from = dir / "from.part", to = dir / "to.bin";
    if (c.source) testing::write_file(from, "moved");
    const std::string taken = c.taken;
    if (taken == "file") testing::write_file(to, "kept");
    // A check that follows links would call this name free, yet the link itself occupies it.
    if (taken == "link") fs::create_symlink(dir / "nowhere", to);
    if (taken == "folder") fs::create_directory(to);
    EXPECT_EQ(move_no_replace(from, to), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_FALSE(fs::exists(from)) << c.what;
      EXPECT_EQ(testing::read_file(to), "moved") << c.what;
    } else if (c.source) {
      EXPECT_EQ(testing::read_file(from), "moved") << c.what;
    }
    if (taken == "file") {
      EXPECT_EQ(testing::read_file(to), "kept") << c.what;
    } else if (taken == "link") {
      // is_symlink looks at the link and exists at its target, so together they show that the link
      // is still there and nothing was created through it.
      EXPECT_TRUE(fs::is_symlink(to) && !fs::exists(to)) << c.what;
    } else if (taken == "folder") {
      EXPECT_TRUE(fs::is_directory(to) && fs::is_empty(to)) << c.what;
    }
  }
  // The folder of the target missing.
  TempDir dir;
  testing::write_file(dir / "a", "x");
  // The source exists, so ENOENT here comes from the target's folder, and the file must stay where
  // it was.
  EXPECT_EQ(move_no_replace(dir / "a", dir / "gone" / "a"), ENOENT);
  EXPECT_TRUE(fs::exists(dir / "a"));
}

}  // namespace
}  // namespace meridoka::base
