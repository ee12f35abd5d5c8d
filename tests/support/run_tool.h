// Runs a program with an argument vector (no shell) and gives back its exit status and output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace meridoka::testing {

struct ToolResult {
  int status = -1;     // exit code, or -1 when it could not run or was killed
  std::string out;     // standard output, and standard error with it unless it was dropped
};

inline ToolResult run_tool(const std::vector<std::string>& args, const std::string& input = "",
                           bool keep_stderr = true) {
  ToolResult r;
  int out_pipe[2], in_pipe[2];
  if (::pipe(out_pipe) != 0) return r;
  if (::pipe(in_pipe) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (keep_stderr) {
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc == 0 && !input.empty()) {
    ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    (void)n;
  }
  ::close(in_pipe[1]);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  if (rc != 0) return r;
  int ws = 0;
  if (::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  return r;
}

// The text of the QR code in a PNG image, decoded by zbarimg; "" when nothing was found.
inline std::string zbar_decode(const std::string& png) {
  char tmpl[] = "/tmp/meridoka-qr-XXXXXX.png";
  int fd = ::mkstemps(tmpl, 4);
  if (fd < 0) return "";
  ssize_t n = ::write(fd, png.data(), png.size());
  ::close(fd);
  std::string text;
  if (n == static_cast<ssize_t>(png.size())) {
    text = run_tool({"zbarimg", "--raw", "-q", "-Sbinary", tmpl}, "", false).out;
  }
  ::unlink(tmpl);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace meridoka::testing
