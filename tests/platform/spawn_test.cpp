// Starting other programs: arguments kept as given, descriptors closed or handed on, a new
// session, an environment of its own, the session user's rights, and every child reaped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "tests/support/test_env.h"

namespace meridoka::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Runs a small script of the test's own (never outside text) and waits for it.
int run_waited(SpawnOptions o) {
  SpawnResult r = spawn_child(o);
  EXPECT_TRUE(r.ok()) << r.error;
  if (!r.ok()) return -1;
  int st = 0;
  while (::waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Spawn, ArgumentsReachTheProgramAsTheyAre) {
  TempDir dir;
  const fs::path out = dir / "out";
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "$HOME", "[x]", "'q\"", "-n"};
  EXPECT_EQ(run_waited(o), 0);
  EXPECT_EQ(read_file(out), "a b|$HOME|[x]|'q\"|-n|");
}

TEST(Spawn, OnlyTheStandardThreeAndAHandedOnDescriptorAreOpen) {
  TempDir dir;
  int leak = ::open("/dev/null", O_RDONLY);  // not close-on-exec: the child must not get it
  ASSERT_GE(leak, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string probe = "r=; for n in 3 4 5 6 7 8 9 " + std::to_string(leak) +
                            "; do [ -e /proc/$$/fd/$n ] && r=\"$r $n\"; done; "
                            "echo \"$(readlink /proc/$$/fd/0)$r\" > \"$0\"";
  struct Case {
    int pass;
    std::string want;
  } cases[] = {{-1, "/dev/null\n"}, {pipe_fds[1], "/dev/null 3\n"}};
  for (const auto& c : cases) {
    const fs::path out = dir / ("fds" + std::to_string(c.pass));
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", probe, out.string()};
    o.pass_fd = c.pass;
    EXPECT_EQ(run_waited(o), 0);
    EXPECT_EQ(read_file(out), c.want) << "leaked descriptor: " << leak;
  }
  ::close(leak);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(Spawn, ANewSessionAndAnEnvironmentOfItsOwn) {
  TempDir dir;
  const fs::path out = dir / "out";
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) ${ONLY_HERE:-none} ${PATH:-nopath}\" > \"$0\"",
            out.string()};
  o.env = std::vector<std::string>{"ONLY_HERE=yes", "PATH=/usr/bin:/bin"};
  o.new_session = true;
  EXPECT_EQ(run_waited(o), 0);
  std::string pid, sid, only, path;
  std::istringstream in(read_file(out));
  in >> pid >> sid >> only >> path;
  EXPECT_EQ(pid, sid) << "the child does not lead a session";
  EXPECT_EQ(only, "yes");
  EXPECT_EQ(path, "/usr/bin:/bin");

  auto env = environment_with({{"HOME", std::string("/nowhere")}, {"PATH", std::nullopt}});
  int homes = 0;
  for (const auto& e : env) {
    EXPECT_NE(e.rfind("PATH=", 0), 0u) << e;
    homes += e.rfind("HOME=", 0) == 0;
  }
  EXPECT_EQ(homes, 1);
  EXPECT_EQ(env.back(), "HOME=/nowhere");
}

TEST(Spawn, DetachedChildrenAreReapedAndTheirEndIsTold) {
  std::atomic<int> status{-1};
  SpawnResult r = spawn_detached(std::vector<std::string>{"/bin/sh", "-c", "exit 7"}, [&](int st) { status = st; });
  ASSERT_TRUE(r.ok());
  for (int i = 0; i < 200 && status < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(status.load(), 0);
  EXPECT_TRUE(WIFEXITED(status.load()));
  EXPECT_EQ(WEXITSTATUS(status.load()), 7);
  // Reaped: no zombie is left behind under this process.
  EXPECT_LT(::waitpid(r.pid, nullptr, WNOHANG), 0);
  // A program that is not there, and an empty command, are refused with their reason.
  EXPECT_EQ(spawn_detached(std::vector<std::string>{"/no/such/program"}).error, ENOENT);
  EXPECT_EQ(spawn_detached(std::vector<std::string>{}).error, EINVAL);
}

TEST(Spawn, AsTheSessionUserTheRightsAreGoneAndTheHomeIsTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
  passwd* pw = ::getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no user nobody";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const fs::path out = dir / "out";
  SessionUser u;
  u.uid = pw->pw_uid;
  u.gid = pw->pw_gid;
  u.name = pw->pw_name;
  u.home = dir.path().string();  // a folder of the test's own stands for the home
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "echo \"$(id -u) $(id -g) $(pwd)\" > \"$0\"", out.string()};
  o.as_user = u;
  EXPECT_EQ(run_waited(o), 0);
  EXPECT_EQ(read_file(out), std::to_string(u.uid) + " " + std::to_string(u.gid) + " " + dir.path().string() + "\n");
  // A home that is not there: the root folder serves.
  u.home = (dir / "gone").string();
  o.as_user = u;
  EXPECT_EQ(run_waited(o), 0);
  EXPECT_EQ(read_file(out), std::to_string(u.uid) + " " + std::to_string(u.gid) + " /\n");
}

}  // namespace
}  // namespace meridoka::platform
