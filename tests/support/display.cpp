// The display the window tests draw on, child programs run beside the event loop, screenshots.
#include "tests/support/display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "desktop/toolkit/tk.h"
#include "tests/support/test_env.h"

// Gives a test process a display for Tk, runs child programs next to the event loop and turns X
// windows into PNG files. ensure_toolkit has to change DISPLAY before it opens Tk, since Tk
// connects to whatever DISPLAY names at that moment. Children are spawned from an argument vector
// with close-on-exec pipes, so a child holds just the ends duplicated for it and end of input
// arrives when the last writer closes. A background child stays a zombie until end_process reaps
// it, while run_pumping reaps its own. The private server's pid lives in a global because the exit
// handler needs it.
extern char** environ;

namespace meridoka::testing {

namespace {

// Stays -1 while no private server runs. It goes back to -1 after the stop, so a reaped pid is not
// signalled again.
int g_xvfb_pid = -1;

// Registered with atexit, which takes a function without arguments.
void stop_xvfb() {
  if (g_xvfb_pid > 0) end_process(g_xvfb_pid);
  g_xvfb_pid = -1;
}

// Searches PATH by hand: "/usr/bin::/bin" tests /usr/bin/name, skips the empty entry and then
// tests /bin/name.
bool have_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  size_t pos = 0;
  // The <= admits the last entry. For "/a:/b" (size 5) pos goes 0, 3, 6 and the loop ends.
  while (pos <= p.size()) {
    size_t end = p.find(':', pos);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(pos, end - pos);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Starts Xvfb on a free display number it picks itself (-displayfd) and exports DISPLAY.
bool start_private_xvfb() {
  std::string display;
  int pid = start_xvfb("1600x1000x24", display, true);
  if (pid < 0) return false;
  // Stored before the handler is registered, and both happen only once the server has answered
  // with its display.
  g_xvfb_pid = pid;
  std::atexit(stop_xvfb);
  // The server names its display once it accepts clients. With -terminate it ends by itself
  // when its last client (this process) goes, even if the test dies.
  ::setenv("DISPLAY", display.c_str(), 1);
  return true;
}

}  // namespace

// Xvfb writes its display number to descriptor 3, the write end of a pipe, and this call blocks
// until the line arrives. On failure display is left untouched.
int start_xvfb(const std::string& screen, std::string& display, bool terminate) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicate on 3 does not carry close-on-exec, so it survives into Xvfb while the original
  // ends do not.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0) {
    posix_spawn_file_actions_adddup2(&fa, devnull, 1);
    posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  }
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
  if (terminate) argv.push_back("-terminate");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (devnull >= 0) ::close(devnull);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  // The server names its display once it accepts clients.
  std::string num;
  // The parent has closed its write end by now, so a server that dies early gives end of file
  // instead of blocking the read. "87" and a newline become ":87".
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') num.push_back(c);
  ::close(fds[0]);
  // No digits means the server ended or closed the pipe before it was ready; it still has to be
  // reaped.
  if (num.empty()) {
    end_process(pid);
    return -1;
  }
  display = ":" + num;
  return pid;
}

bool ensure_toolkit(std::string* reason) {
  using toolkit::Tk;
  if (Tk::is_open()) return true;
  // One attempt per process: if Tk fails to open, a later call reuses the current DISPLAY instead
  // of starting a second server.
  static bool tried_private = false;
  const char* disp = std::getenv("DISPLAY");
  // Checked before Xvfb is considered, so an unset or empty DISPLAY makes the tests skip even
  // where Xvfb is installed.
  if (!disp || !*disp) {
    if (reason) *reason = "no DISPLAY";
    return false;
  }
  if (!tried_private) {
    tried_private = true;
    // The result may be ignored: on failure DISPLAY is unchanged and Tk opens on the display the
    // test was given.
    if (have_program("Xvfb")) start_private_xvfb();
  }
  auto [ok, err] = Tk::open("meridoka");
  if (!ok && reason) *reason = err;
  return ok;
}

// The child's standard output is inherited and its errors are dropped. argv must hold at least the
// program name, as args[0] is what gets looked up on PATH.
int spawn_background(const std::vector<std::string>& argv, const std::string& stdin_text) {
  int in[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return -1;
  }
  size_t off = 0;
  // A write may take only part of the text, so off marks where to go on. Closing the pipe
  // afterwards gives the child end of input, at once when the text is empty.
  while (off < stdin_text.size()) {
    ssize_t n = ::write(in[1], stdin_text.data() + off, stdin_text.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(in[1]);
  return pid;
}

// Asks with SIGTERM, polls 100 times at 20 ms, about two seconds, then kills and waits. pid must
// be a child of this process, or waitpid cannot reap it.
void end_process(int pid) {
  // kill with 0 or -1 would signal a whole group or every process within reach, so failed spawns
  // stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// A result of -1 stands for a failed start, a timeout or death by a signal. out is assigned only
// when the child ended by itself, so after a timeout it keeps its old value.
int run_pumping(const std::vector<std::string>& argv, std::string* out,
                const std::string& stdin_text, double timeout) {
  int in[2] = {-1, -1}, o[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (::pipe2(o, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(o[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(o[0]);
    return -1;
  }
  if (!stdin_text.empty()) {
    ssize_t ignored = ::write(in[1], stdin_text.data(), stdin_text.size());
    (void)ignored;
  }
  ::close(in[1]);
  ::fcntl(o[0], F_SETFL, O_NONBLOCK);
  std::string collected;
  int status = 0;
  bool done = false;
  double end = base::monotonic() + timeout;
  // Each round handles Tk events, drains the output and then looks at the child. Draining here
  // matters: a child that fills the pipe would block and never exit. The read end is non-blocking,
  // so an empty pipe does not hold up Tk.
  while (!done) {
    if (toolkit::Tk::is_open()) toolkit::Tk::pump(0.01);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(o[0], buf, sizeof buf)) > 0) collected.append(buf, static_cast<size_t>(n));
    if (::waitpid(pid, &status, WNOHANG) == pid) done = true;
    // Skipped once the child is reaped, so an exit seen in the last round is not reported as a
    // timeout.
    if (!done && base::monotonic() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(o[0]);
      return -1;
    }
  }
  // Picks up what the child wrote between the last drain and its exit.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(o[0], buf, sizeof buf)) > 0) collected.append(buf, static_cast<size_t>(n));
  ::close(o[0]);
  if (out) *out = collected;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two parents up from /b/bin/meridoka is /b, which gives /b/artifacts. A failure to create the
// folder is not reported; the path is returned anyway.
std::filesystem::path artifacts_dir() {
  // The test programs are built in <build>/tests, the program in <build>/bin.
  std::filesystem::path dir = std::filesystem::path(MERIDOKA_BIN).parent_path().parent_path() /
                              "artifacts";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// Opens its own connection to DISPLAY, so it works whether or not Tk is open here.
bool screenshot_png(unsigned long window, const std::filesystem::path& path) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes attr;
  if (!XGetWindowAttributes(d, window, &attr)) {
    XCloseDisplay(d);
    return false;
  }
  XImage* img = XGetImage(d, window, 0, 0, static_cast<unsigned>(attr.width),
                          static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
  if (!img) {
    XCloseDisplay(d);
    return false;
  }
  bool ok = false;
  // One row of three bytes per pixel, reused for each line: a width of 200 needs 600 bytes.
  std::vector<unsigned char> row(static_cast<size_t>(attr.width) * 3);
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp with a nonzero value. The block is then
  // skipped, ok stays false and the cleanup below still runs.
  if (f && png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(attr.width),
                 static_cast<png_uint_32>(attr.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < attr.height; ++y) {
      for (int x = 0; x < attr.width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        // Takes the pixel as 0xRRGGBB, the usual 24-bit layout: 0x336699 gives 51, 102, 153.
        row[static_cast<size_t>(x) * 3] = static_cast<unsigned char>((p >> 16) & 255);
        row[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>((p >> 8) & 255);
        row[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(p & 255);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (f) std::fclose(f);
  XDestroyImage(img);
  XCloseDisplay(d);
  return ok;
}

// The script answers the drag's start with the action, the type and the file list taken from its
// own arguments.
std::filesystem::path write_drag_source_script(const std::filesystem::path& path) {
  write_file(path,
             "package require tkdnd\n"
             "wm geometry . 200x150+20+40\n"
             "label .l -text DRAG -bg yellow -width 20 -height 8\n"
             "pack .l\n"
             "tkdnd::drag_source register .l DND_Files\n"
             "set ::files $argv\n"
             "bind .l <<DragInitCmd>> {list copy DND_Files $::files}\n");
  return path;
}

}  // namespace meridoka::testing
