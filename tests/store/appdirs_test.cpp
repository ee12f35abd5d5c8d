// The data root rule, the legacy-folder copy and the backend's folders.
#include "base/appdirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/store/folders.h"
#include "tests/support/test_env.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// HOME points into a temporary folder, so neither the root nor the legacy folder is looked up in
// the real home. TALVERNIX_HOME is unset at the start, which leaves the default root and the
// legacy copy in force until a test sets it.
class DataRoot : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env;
  fs::path base() const { return home.path() / ".local" / "share"; }
  fs::path legacy() const { return base() / "Talvernix"; }
  fs::path fresh() const { return base() / "MERIDOKA"; }
  void SetUp() override { env.set("HOME", home.path().string()).set("TALVERNIX_HOME", std::nullopt); }
};

// A value of blanks counts as unset; taken literally it would name a folder made of spaces.
TEST_F(DataRoot, BlankHomeVariableIsIgnored) {
  env.set("TALVERNIX_HOME", "   ");
  EXPECT_EQ(appdirs::data_root(), fresh());
}

TEST_F(DataRoot, HomeVariableWinsAndSkipsTheLegacyCopy) {
  write_file(legacy() / "prefs.json", "{}");
  // The value is trimmed but otherwise kept, so a relative path stays relative. That the default
  // root does not exist afterwards shows that the copy did not run.
  env.set("TALVERNIX_HOME", " rel/dir ");
  EXPECT_EQ(appdirs::data_root(), fs::path("rel/dir"));
  EXPECT_FALSE(fs::exists(fresh()));
}

// Subfolders and hidden files come along, and the legacy tree stays in place: this is a copy, not
// a move.
TEST_F(DataRoot, LegacyTreeIsCopiedWholeIntoAnAbsentRoot) {
  write_file(legacy() / "data" / "state.json", "{\"items\": []}");
  write_file(legacy() / "received" / "sub" / ".hidden", "h");
  write_file(legacy() / "prefs.json", "{\"mod_send\": false}");
  EXPECT_EQ(appdirs::data_root(), fresh());
  EXPECT_EQ(read_file(fresh() / "data" / "state.json"), "{\"items\": []}");
  EXPECT_EQ(read_file(fresh() / "received" / "sub" / ".hidden"), "h");
  EXPECT_EQ(read_file(fresh() / "prefs.json"), "{\"mod_send\": false}");
  EXPECT_TRUE(fs::exists(legacy() / "prefs.json"));
}

TEST_F(DataRoot, ExistingDataStopsTheCopy) {
  write_file(legacy() / "a.txt", "old");
  // A state.json in the new root's data folder marks it as in use, so nothing is added to it, not
  // even a file it lacks.
  write_file(fresh() / "data" / "state.json", "{}");
  appdirs::data_root();
  EXPECT_FALSE(fs::exists(fresh() / "a.txt"));
}

// Other files in the data folder, such as prefs.json, do not mark the root as in use. The copy
// then works file by file: it skips what exists and adds what is missing, so the new prefs stay
// and the legacy history arrives beside them.
TEST_F(DataRoot, StateFilesOnlyInsideDataDoNotCountAndNothingIsOverwritten) {
  write_file(legacy() / "data" / "prefs.json", "legacy prefs");
  write_file(legacy() / "data" / "history.json", "legacy history");
  write_file(legacy() / "b.txt", "b");
  write_file(fresh() / "data" / "prefs.json", "new prefs");
  appdirs::data_root();
  EXPECT_EQ(read_file(fresh() / "data" / "prefs.json"), "new prefs");
  EXPECT_EQ(read_file(fresh() / "data" / "history.json"), "legacy history");
  EXPECT_EQ(read_file(fresh() / "b.txt"), "b");
  // A file the user deleted comes back at the next start, while no state file exists.
  fs::remove(fresh() / "b.txt");
  appdirs::data_root();
  EXPECT_EQ(read_file(fresh() / "b.txt"), "b");
}

TEST_F(DataRoot, SameFolderThroughALinkIsNotCopied) {
  write_file(legacy() / "x.txt", "x");
  fs::create_directory_symlink(legacy(), fresh());
  // Called directly, because here source and target are the same folder under two names. A copy
  // could add entries to the tree it is reading, so the single remaining entry shows that none was
  // made.
  appdirs::_migrate(legacy(), fresh());
  EXPECT_EQ(fs::directory_entry(legacy()).is_directory(), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(legacy()), fs::directory_iterator()), 1);
}

TEST_F(DataRoot, ModificationTimeIsKept) {
  write_file(legacy() / "old.bin", "x");
  // Two days back, so that a copy stamped with the current time cannot pass by chance.
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(legacy() / "old.bin", when);
  appdirs::data_root();
  EXPECT_EQ(fs::last_write_time(fresh() / "old.bin"), when);
}

class Folders : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv env;
};

// The seconds may be surrounded by blanks. The root and both folders below it must be open to
// their owner alone, which is why the mode bits are read with stat.
TEST_F(Folders, InitCreatesPrivateFoldersAndReadsRecallSeconds) {
  env.set("TALVERNIX_HOME", (tmp / "root").string()).set("TALVERNIX_RECALL_SECS", " 300 ");
  store::init_folders();
  EXPECT_EQ(store::folders().RECV, tmp / "root" / "received");
  EXPECT_EQ(store::folders().DATA, tmp / "root" / "data");
  EXPECT_EQ(store::folders().STATE_FILE, tmp / "root" / "data" / "state.json");
  EXPECT_EQ(store::folders().RECALL_SECS, 300);
  for (const auto& p : {tmp / "root", store::folders().RECV, store::folders().DATA}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask leaves the nine permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_EQ(store::folders().WEB, store::folders().ROOT / "web");
}

// A variable that is set but empty is refused like text and fractions; it does not select a
// default. A bad value stops the start with an exception instead of being replaced silently.
TEST_F(Folders, RecallSecondsAcceptsNegativeAndRefusesText) {
  env.set("TALVERNIX_HOME", (tmp / "root").string());
  env.set("TALVERNIX_RECALL_SECS", "-5");
  store::init_folders();
  EXPECT_EQ(store::folders().RECALL_SECS, -5);
  for (const char* bad : {"", "abc", "1.5"}) {
    env.set("TALVERNIX_RECALL_SECS", bad);
    EXPECT_THROW(store::init_folders(), std::runtime_error) << bad;
  }
}

TEST_F(Folders, FileInTheWayStopsTheStart) {
  write_file(tmp / "root" / "received", "a file, not a folder");
  // The recall variable is unset so that a value left in the environment cannot be the cause of
  // the exception; the plain file where a folder is needed has to be.
  env.set("TALVERNIX_HOME", (tmp / "root").string()).set("TALVERNIX_RECALL_SECS", std::nullopt);
  EXPECT_THROW(store::init_folders(), std::runtime_error);
}

}  // namespace
}  // namespace meridoka
