// Start with login against a temporary XDG_CONFIG_HOME, the Exec quoting rules, and the
// relaunch guard's mark ages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include "base/clock.h"
#include "desktop/app/relaunch.h"
#include "platform/autostart.h"
#include "platform/elevation.h"
#include "tests/support/test_env.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The steps run in order on one entry file, and each starts from what the step before left on
// disk, so they cannot be reordered or split on their own. Pointing XDG_CONFIG_HOME at the
// temporary folder keeps the real user's login entries out of it.
TEST(Autostart, OnOffAndAMovedProgram) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir.path().string());
  fs::path entry = dir / "autostart" / "MERIDOKA.desktop";
  EXPECT_EQ(platform::autostart_entry_path(), entry);

  EXPECT_FALSE(platform::autostart_enabled());
  EXPECT_TRUE(platform::autostart_set(false));  // off with nothing there: success
  EXPECT_TRUE(platform::autostart_set(true));
  EXPECT_TRUE(platform::autostart_set(true));   // twice: same entry
  EXPECT_TRUE(platform::autostart_enabled());
  std::string text = read_file(entry);
  // The link gives the path of the running test binary, which is the program the entry has to
  // name. The quoting function used for the expected text is itself checked against literal
  // strings in ExecQuoting.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=" + platform::desktop_exec_quote(exe) + " --min\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  // The program moved after switching on: still on, and switching off removes the entry.
  write_file(entry, "[Desktop Entry]\nType=Application\nExec=\"/gone/meridoka\" --min\n");
  // Being on does not depend on the entry naming this program: /gone/meridoka is a different path
  // from the one written above, yet the answer is still true.
  EXPECT_TRUE(platform::autostart_enabled());
  EXPECT_TRUE(platform::autostart_set(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(platform::autostart_enabled());

  // A blank Exec counts as off; switching on overwrites it.
  write_file(entry, "[Desktop Entry]\nExec=   \n");
  EXPECT_FALSE(platform::autostart_enabled());
  EXPECT_TRUE(platform::autostart_set(true));
  EXPECT_TRUE(platform::autostart_enabled());

  // A folder in the way of the autostart folder: switching on fails, nothing half-written.
  fs::remove_all(dir / "autostart");
  // A regular file takes the name of the autostart directory, so no entry can be created below it.
  // The failure has to come back as false, and asking for the state afterwards must cope with the
  // same obstacle.
  write_file(dir / "autostart", "not a folder");
  EXPECT_FALSE(platform::autostart_set(true));
  EXPECT_FALSE(platform::autostart_enabled());
}

TEST(Autostart, WithoutXdgConfigHomeTheHomeConfigFolder) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", std::nullopt).set("HOME", dir.path().string());
  EXPECT_EQ(platform::autostart_entry_path(), dir / ".config" / "autostart" / "MERIDOKA.desktop");
  // A relative value counts as if the variable were unset, so the path still comes from HOME.
  env.set("XDG_CONFIG_HOME", "relative/not/used");
  EXPECT_EQ(platform::autostart_entry_path(), dir / ".config" / "autostart" / "MERIDOKA.desktop");
}

TEST(Autostart, ExecQuoting) {
  struct Row {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping apply, and the C++ literals add a third. A quote, dollar, backtick or
  // backslash first gets a backslash, then every backslash is doubled: a"b turns into a\\"b, and a
  // single backslash ends up as four. A percent sign is doubled instead, because a lone one starts
  // a field code in Exec.
  const Row rows[] = {
      {"/opt/meridoka/meridoka", "\"/opt/meridoka/meridoka\""},
      {"/opt/my apps/meridoka", "\"/opt/my apps/meridoka\""},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
      {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%/m", "\"/opt/100%%/m\""},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::desktop_exec_quote(row.path), row.exec) << row.path;
}

TEST(RelaunchGuard, MarkAges) {
  testing::TempDir dir;
  fs::path mark = dir / "relaunch.mark";
  // A fixed time is passed in, so the result depends only on the mark's modification time and not
  // on when the test runs.
  double now = 2000000000.0;
  EXPECT_FALSE(app::relaunch_guard_active(mark, now));  // no mark
  write_file(mark, "1");
  struct Row {
    double age;
    bool active;
  };
  // The mark holds for less than 60 seconds: 59.5 is still active, exactly 60.0 is not. A negative
  // age is a mark dated in the future, which also counts as active.
  const Row rows[] = {{0, true}, {59.5, true}, {60.0, false}, {61, false}, {3600, false}, {-30, true}};
  for (const auto& row : rows) {
    struct timespec ts[2];
    double m = now - row.age;
    ts[0].tv_sec = ts[1].tv_sec = time_t(m);
    // The fraction must survive the split. Age 59.5 gives 1999999940.5, stored as 1999999940 s and
    // 500000000 ns; without the nanoseconds the age would read as 60 and the row would flip to
    // inactive.
    ts[0].tv_nsec = ts[1].tv_nsec = long((m - double(time_t(m))) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), ts, 0), 0);
    EXPECT_EQ(app::relaunch_guard_active(mark, now), row.active) << "age " << row.age;
  }
}

TEST(Elevation, PlainRootIsNotElevatedAndTheSwitchIsExact) {
  testing::ScopedEnv env;
  // Cleared first, so that running the tests through sudo or pkexec does not change the answers.
  env.set("SUDO_UID", std::nullopt).set("PKEXEC_UID", std::nullopt);
  for (const char* v : {"true", " 1", "1 ", "0", ""}) {
    env.set("TALVERNIX_FAKE_ELEVATED", v);
    EXPECT_FALSE(platform::is_elevated()) << v;
  }
  env.set("TALVERNIX_FAKE_ELEVATED", "1");
  EXPECT_TRUE(platform::is_elevated());
  env.set("TALVERNIX_FAKE_ELEVATED", std::nullopt);
  // A sudo variable naming root or nobody known does not make a session user.
  env.set("SUDO_UID", "0");
  EXPECT_FALSE(platform::session_user().has_value());
  env.set("SUDO_UID", "abc");
  EXPECT_FALSE(platform::session_user().has_value());
}

TEST(Relaunch, NotElevatedOrSwitchedOffLeavesNoMark) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("SUDO_UID", std::nullopt).set("PKEXEC_UID", std::nullopt).set("TALVERNIX_FAKE_ELEVATED", std::nullopt);
  EXPECT_FALSE(app::relaunch_unelevated(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "relaunch.mark"));
  // Here the process does count as elevated, so the second variable alone has to stop the
  // relaunch. In both cases no mark may be written, since a fresh one would read as active under
  // the ages checked in MarkAges.
  env.set("TALVERNIX_FAKE_ELEVATED", "1").set("TALVERNIX_NO_RELAUNCH", "1");
  EXPECT_FALSE(app::relaunch_unelevated(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "relaunch.mark"));
}

}  // namespace
}  // namespace meridoka
