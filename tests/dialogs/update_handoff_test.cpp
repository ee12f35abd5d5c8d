// The hand-off helper, run as the real program in its helper mode: it waits for the old
// process, passes the install folder as one argument and starts the program again only
// after a successful install.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/dialogs/update_handoff.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
namespace mt = meridoka::testing;
using namespace meridoka::dialogs;

// posix_spawn hands this environment to the helper, so a test sets TALVERNIX_HOME before it
// creates a Helper.
extern char** environ;

namespace {

void script(const fs::path& p, const std::string& body) {
  mt::write_file(p, "#!/bin/sh\n" + body);
  // The file needs its execute bit before it can be started as a program; owner_all sets that and
  // takes away the rights of everyone else.
  fs::permissions(p, fs::perms::owner_all);
}

// Looks every 20 ms, so 5000 ms means 250 tries, and once more after the last sleep so that a file
// made during it still counts.
bool wait_for(const fs::path& p, int ms) {
  for (int i = 0; i < ms / 20; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(p);
}

struct Helper {
  pid_t pid = -1;
  int write_end = -1;
  // Starts the real program as the helper, holding the pipe's other end as "the old process".
  Helper(const fs::path& installer, const fs::path& inst_dir, const fs::path& exe) {
    int fds[2];
    // With O_CLOEXEC the helper does not inherit the write end. If it did, its own copy would keep
    // the pipe open and it would never see the old process end.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicate on descriptor 3 does not carry close-on-exec, so it is still open when the
    // program starts.
    posix_spawn_file_actions_adddup2(&fa, fds[0], 3);
    std::string bin = MERIDOKA_BIN, mode = UPDATE_HELPER_MODE, i = installer.string(),
                d = inst_dir.string(), e = exe.string();
    char* argv[] = {bin.data(), mode.data(), i.data(), d.data(), e.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    write_end = fds[1];
  }
  void old_process_ends() {
    // Closing the only write end is what the helper sees as the end of the old process. The -1
    // keeps the destructor from closing the number a second time.
    close(write_end);
    write_end = -1;
  }
  // Blocks until the helper ends, so old_process_ends() comes first. A helper killed by a signal
  // gives -1, which no exit status can equal.
  int status() {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ~Helper() {
    if (write_end >= 0) close(write_end);
  }
};

}  // namespace

TEST(UpdateHelper, WaitsThenInstallsIntoTheFolderAndStartsTheProgramAgain) {
  mt::TempDir dir;
  mt::ScopedEnv env;
  env.set("TALVERNIX_HOME", (dir / "home").string());
  const fs::path inst = dir / "Program Files" / "MERIDOKA app";
  fs::create_directories(inst);
  const fs::path log = dir / "installer.args", again = dir / "started";
  // Writes one line per argument: a folder split at its blanks would show up as several lines
  // instead of a single "/D=" line.
  script(dir / "setup.exe", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'\nexit 0\n");
  script(inst / "meridoka", "echo \"QW_RESTART=$QW_RESTART $#\" > '" + again.string() + "'\n");

  Helper h(dir / "setup.exe", inst, inst / "meridoka");
  // Time enough for a helper that does not wait to run the installer and leave its log.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(log)) << "installed while the old process still ran";
  h.old_process_ends();
  EXPECT_EQ(h.status(), 0);
  // The helper's exit says nothing about how far the restarted program has come, so its file is
  // waited for.
  ASSERT_TRUE(wait_for(again, 5000));
  EXPECT_EQ(mt::read_file(log), "/S\n/D=" + inst.string() + "\n");
  EXPECT_EQ(mt::read_file(again), "QW_RESTART=1 0\n");
}

TEST(UpdateHelper, AFailedInstallDoesNotStartTheProgram) {
  mt::TempDir dir;
  mt::ScopedEnv env;
  env.set("TALVERNIX_HOME", (dir / "home").string());
  const fs::path again = dir / "started";
  script(dir / "setup.exe", "exit 3\n");
  script(dir / "meridoka", "touch '" + again.string() + "'\n");
  Helper h(dir / "setup.exe", dir.path(), dir / "meridoka");
  h.old_process_ends();
  // The installer ends with 3 and the helper with 5: the helper reports a failed install with a
  // status of its own.
  EXPECT_EQ(h.status(), 5);
  // Something that must not happen can't be waited for; the pause gives a wrongly started program
  // time to leave its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(again));
}

TEST(UpdateHelper, StartsTheHelperWithOneArgumentPerPath) {
  mt::TempDir dir;
  const fs::path out = dir / "argv";
  const fs::path exe = dir / "my program";
  script(exe, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + "'\n"
              "[ -e /proc/self/fd/3 ] && echo fd3 >> '" + out.string() + "'\n");
  auto [ok, err] = start_update_helper(exe, dir / "Setup 2.exe", dir / "A B");
  ASSERT_TRUE(ok) << err;
  ASSERT_TRUE(wait_for(out, 5000));
  // The out file exists from the first line on, while the fd3 line is added by a later command, so
  // its mere existence is not enough to compare the content.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Order matters to the helper mode: installer, install folder, then the program to start again.
  // The closing fd3 line shows that the pipe reached the new process.
  EXPECT_EQ(mt::read_file(out), std::string(UPDATE_HELPER_MODE) + "\n" + (dir / "Setup 2.exe").string() +
                                    "\n" + (dir / "A B").string() + "\n" + exe.string() + "\nfd3\n");
  // Without a program path there is nothing to start, and the call has to report that as a
  // failure.
  EXPECT_FALSE(start_update_helper("", dir / "x", dir.path()).first);
}
