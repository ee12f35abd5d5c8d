// File identities: what a kept copy of a file is trusted under.
#include "base/file_identity.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/test_env.h"

namespace meridoka::base {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Compares a file's identity before and after several kinds of change, then checks that a kept
// value is current only for the path and state it was trusted under. The identity is optional: a
// folder, a missing path and a dangling link yield none.
TEST(FileIdentity, EveryKindOfChangeByAnotherHandShows) {
  TempDir dir;
  const fs::path f = dir / "doc.json";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool same;
  } cases[] = {
      {"untouched", [] {}, true},
      {"rewritten in place, other size", [&] { write_file(f, "{\"a\": 12}"); }, false},
      {"rewritten in place, same size, other time",
       [&] {
         write_file(f, "{\"a\": 13}");
         fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5));
       },
       false},
      {"replaced by a file of the same size and time",
       [&] {
         write_file(dir / "other.json", "{\"a\": 14}");
         fs::last_write_time(dir / "other.json", fs::last_write_time(f));
         fs::rename(dir / "other.json", f);
       },
       false},
  };
  for (const auto& c : cases) {
    // Written again every round, so each case starts from the same text whatever the case before
    // did to the file.
    write_file(f, "{\"a\": 1}");
    auto before = file_identity(f);
    ASSERT_TRUE(before) << c.what;
    c.change();
    EXPECT_EQ(file_identity(f) == before, c.same) << c.what;
  }
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(file_identity(dir / "folder"));
  EXPECT_FALSE(file_identity(dir / "missing"));
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(file_identity(dir / "dangling"));

  KeptFile<int> kept;
  write_file(f, "1");
  EXPECT_FALSE(kept.current(f));
  kept.trust(f, 1);
  EXPECT_TRUE(kept.current(f));
  EXPECT_FALSE(kept.current(dir / "elsewhere.json")) << "another path is another file";
  // Two bytes where there was one, so the sizes differ even if both writes get the same time
  // stamp.
  write_file(f, "22");
  EXPECT_FALSE(kept.current(f));
  kept.trust(f, 22);
  // The file is unchanged since trust, so only forget can account for the refusal.
  kept.forget();
  EXPECT_FALSE(kept.current(f));
}

}  // namespace
}  // namespace meridoka::base
