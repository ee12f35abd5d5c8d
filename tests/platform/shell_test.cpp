// Opening files and showing them in their folder: the opener gets exactly one absolute path,
// whatever blanks, quotes or leading dashes the name holds; "show in folder" asks the file
// manager over the session bus (seen by dbus-monitor) and opens the folder when none answers.
#include "platform/shell.h"
#include "platform/services/file_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/shell_stub.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::platform {
namespace {
namespace fs = std::filesystem;

TEST(FileUri, EncodesEverythingOutsideTheUnreservedSet) {
  // The slash stays as the separator. A bare "#" would begin a fragment and a bare "%" an escape,
  // so both are encoded.
  EXPECT_EQ(file_uri("/tmp/a b/c#d%e.txt"), "file:///tmp/a%20b/c%23d%25e.txt");
  // Encoding works on UTF-8 bytes, not characters: each of the two Chinese characters takes three
  // bytes and so three escapes.
  EXPECT_EQ(file_uri("/r/文件.png"), "file:///r/%E6%96%87%E4%BB%B6.png");
  EXPECT_EQ(file_uri("/x/A-z_0.9~"), "file:///x/A-z_0.9~");
}

TEST(OpenPath, TheOpenerGetsOneAbsolutePath) {
  testing::TempDir dir;
  testing::StubOpener stub;
  struct Case {
    std::string name;
  } cases[] = {{"with blank.txt"}, {"-rf"}, {"quote\"and$dollar[1].bat"}};
  std::string cwd = fs::current_path().string();
  // The names are passed relative, so the working folder must be the one that holds them. It is
  // put back before the temporary folder is removed.
  fs::current_path(dir.path());
  std::size_t n = 0;
  // "-rf" would read as an option if passed as it is; made absolute, it begins with a slash.
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, "x");
    ASSERT_TRUE(open_path(c.name)) << c.name;  // relative: made absolute
    ++n;
    // The opener runs as a process of its own and the record grows with each start. Waiting for n
    // starts makes the last two lines those of the current case.
    auto lines = stub.wait_lines(n);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "argc=1") << c.name;
    EXPECT_EQ(lines.back(), "arg=" + (dir.path() / c.name).string()) << c.name;
  }
  fs::current_path(cwd);
  EXPECT_FALSE(open_path(""));
}

TEST(ShowInFolder, WithoutABusTheFolderIsOpened) {
  testing::TempDir dir;
  testing::StubOpener stub;
  testing::ScopedEnv env;
  // No socket exists at this path, so connecting fails and the fallback is taken whatever bus the
  // machine has.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  testing::write_file(dir / "sub" / "a file.jpg", "x");
  EXPECT_EQ(show_in_folder_now(dir / "sub" / "a file.jpg"), ShowWay::parent_folder);
  auto lines = stub.wait_lines(1);
  // Two lines mean exactly one start with one argument. The argument is the folder, not the file.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "arg=" + (dir / "sub").string());
  EXPECT_EQ(show_in_folder_now(""), ShowWay::failed);
}

TEST(ShowInFolder, TheFileManagerIsAskedOnTheSessionBus) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus || ::access("/usr/bin/dbus-monitor", X_OK) != 0) GTEST_SKIP() << "no session bus";
  testing::TempDir dir;
  testing::StubOpener stub;
  testing::write_file(dir / "pics" / "a b.png", "x");
  // dbus-monitor runs in the background with its output in a file; it is ended by its id.
  fs::path out = dir / "monitor.txt";
  pid_t pid = -1;
  {
    std::string prog = "/usr/bin/dbus-monitor";
    // The filter limits the output to the file manager's interface, so other traffic on a shared
    // bus does not get into the file.
    std::vector<std::string> args = {prog, "--session", "interface='org.freedesktop.FileManager1'"};
    std::vector<char*> argv;
    // argv only points into the strings of `args`, so `args` must stay unchanged and alive until
    // the spawn. The closing null pointer ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 of the child, its standard output, goes to the file that the loop below reads.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // A monitor sees only messages sent after it has joined the bus, so it gets half a second to
  // start.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ShowWay way = show_in_folder_now(dir / "pics" / "a b.png");
  std::string seen;
  // The output reaches the file with a delay. The loop looks up to 100 times, 30 ms apart, about
  // three seconds, and stops as soon as the file's address appears.
  for (int i = 0; i < 100 && seen.find("a%20b.png") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    seen = testing::read_file(out);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  EXPECT_NE(seen.find("member=ShowItems"), std::string::npos) << seen;
  EXPECT_NE(seen.find("file://" + (dir / "pics").string() + "/a%20b.png"), std::string::npos) << seen;
  // No file manager serves the test bus: the folder is opened instead.
  EXPECT_EQ(way, ShowWay::parent_folder);
  auto lines = stub.wait_lines(1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "arg=" + (dir / "pics").string());
}

// A bus of this test alone with a stand-in file manager (python-dbusmock) that answers ShowItems:
// the file is shown by it and the opener is not started.
TEST(ShowInFolder, AFileManagerThatAnswersShowsTheFile) {
  const char* mock_python = "/usr/bin/python3";
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/dbus-send", X_OK) != 0 ||
      testing::run_tool({mock_python, "-c", "import dbusmock"}).status != 0)
    GTEST_SKIP() << "no dbus-daemon or python-dbusmock";
  // The daemon prints its address on the first line and its process id on the second. It puts
  // itself in the background, so that printed id is the only handle for ending it.
  auto bus = testing::run_tool({"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                                "--nopidfile"},
                               "", false);
  ASSERT_EQ(bus.status, 0);
  std::string address = bus.out.substr(0, bus.out.find('\n'));
  int daemon_pid = std::atoi(bus.out.substr(bus.out.find('\n') + 1).c_str());
  // `atoi` gives 0 when there is no number, and `kill` with 0 would signal the test's own process
  // group.
  ASSERT_GT(daemon_pid, 0);
  testing::ScopedEnv env;
  // Set before the mock and dbus-send are started, since both find the private bus through the
  // environment they inherit.
  env.set("DBUS_SESSION_BUS_ADDRESS", address);
  testing::TempDir dir;
  testing::StubOpener stub;
  testing::write_file(dir / "a b.png", "x");

  pid_t mock = -1;
  {
    // The three names after "--session" are the bus name, the object path and the interface that
    // the mock takes on.
    std::vector<std::string> args = {mock_python, "-m", "dbusmock", "--session", "org.freedesktop.FileManager1",
                                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&mock, mock_python, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  auto send = [&](std::vector<std::string> tail) {
    std::vector<std::string> a = {"/usr/bin/dbus-send", "--session", "--print-reply",
                                  "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"};
    a.insert(a.end(), tail.begin(), tail.end());
    return testing::run_tool(a);
  };
  bool ready = false;
  // Until the mock owns its name, the call fails. Up to 100 tries, 100 ms apart, both wait for it
  // and define the method. The signature "ass" is a list of strings followed by one string, the
  // arguments of ShowItems.
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = send({"org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.FileManager1", "string:ShowItems",
                  "string:ass", "string:", "string:"})
                .status == 0;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // If the mock never came up, the call is left out. The checks wait until the processes have been
  // ended, because a failed ASSERT returns at once and would leave them running.
  ShowWay way = ready ? show_in_folder_now(dir / "a b.png") : ShowWay::failed;
  // The mock keeps its call list in memory, so it must be asked before it is ended.
  auto calls = send({"org.freedesktop.DBus.Mock.GetCalls"});
  ::kill(mock, SIGTERM);
  ::waitpid(mock, nullptr, 0);
  ::kill(daemon_pid, SIGTERM);
  ASSERT_TRUE(ready);
  EXPECT_EQ(way, ShowWay::file_manager);
  EXPECT_NE(calls.out.find("ShowItems"), std::string::npos) << calls.out;
  EXPECT_NE(calls.out.find(file_uri(dir / "a b.png")), std::string::npos) << calls.out;
  // An opener would start in the background and write its record a little later, so an empty
  // record means something only after a short wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(stub.lines_now().empty());
}

}  // namespace
}  // namespace meridoka::platform
