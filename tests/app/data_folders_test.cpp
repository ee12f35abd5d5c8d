// The folders the real program makes for a new data root are private to the user, whether it
// starts with its window or as the console entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

int mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

TEST(DataFolders, ANewDataRootAndItsFoldersAreMadePrivate) {
  DesktopBed bed(false);
  if (!bed.ok()) GTEST_SKIP() << bed.why();
  struct Case {
    const char* entry;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"window", {}}, Case{"console", {"--console"}}}) {
    SCOPED_TRACE(c.entry);
    TempDir tmp;
    // The data root does not exist yet.
    const fs::path home = tmp / "root";
    MeridokaProcess::Options o;
    o.args = c.args;
    o.home = home;
    MeridokaProcess prog(o);
    ASSERT_TRUE(prog.wait_ready()) << prog.app_log();
    for (const fs::path& p : {home, home / "data", home / "received"})
      EXPECT_EQ(mode_of(p), 0700) << p;
  }
}

}  // namespace
}  // namespace meridoka::testing
