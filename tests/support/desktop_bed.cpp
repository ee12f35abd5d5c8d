// The private desktop of a window test.
#include "tests/support/desktop_bed.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "tests/support/run_tool.h"

// Gives a window test a desktop of its own and the means to look at it and click in it. The
// constructor starts the X server, the session bus, the window manager and, on request, the tray
// host; DISPLAY and the bus address are set before the programs that need them start. The free
// functions then query windows through xdotool, xwininfo and xprop, and Tk programs through a
// small wish script. Most waiting goes through wait_until, since windows and selections appear
// some time after their process starts.
extern char** environ;

namespace meridoka::testing {

namespace fs = std::filesystem;

namespace {

// "command -v" exits non-zero when the shell finds no such program. The name goes into the command
// unquoted, so it must be a plain word.
bool have(const char* prog) { return run_tool({"sh", "-c", std::string("command -v ") + prog}).status == 0; }

// Starts the program without waiting and returns its pid, or -1 on failure. The child has to be
// reaped later, which end() does. A negative out_fd discards both output streams; otherwise both
// go to that descriptor.
int spawn_with(const std::vector<std::string>& argv, int out_fd, int extra_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // The duplicate does not inherit close-on-exec, so the child keeps descriptor 3 while the pipe's
  // own close-on-exec ends vanish.
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
  std::vector<char*> args;
  // These pointers lead into argv's strings, which outlive the call; the list must end with a null
  // pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH and passes on the environment as it stands now. Errors come back as the return
  // value, not through errno.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? int(pid) : -1;
}

}  // namespace

// A failed step returns early instead of throwing, so the object still exists and its destructor
// stops whatever was already started. Only a complete run reaches ok_ = true.
DesktopBed::DesktopBed(bool tray_host, const std::string& screen) {
  for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "xdotool", "xwininfo", "xprop"}) {
    if (!have(p)) {
      why_ = std::string(p) + " is not installed";
      return;
    }
  }
  if (tray_host && !have("tint2")) {
    why_ = "tint2 is not installed";
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // With -displayfd the server picks a free display number itself and writes it, with a newline,
  // to descriptor 3 once it is ready, so tests running side by side do not collide.
  xvfb_ = spawn_with({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, -1, fds[1]);
  ::close(fds[1]);
  // The parent's write end is closed by now. If the server dies early, read sees the end of the
  // pipe instead of blocking, and num stays empty. An answer of "7" and a newline gives the
  // display ":7".
  std::string num;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') num.push_back(c);
  ::close(fds[0]);
  if (xvfb_ < 0 || num.empty()) {
    why_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + num;
  env_.set("DISPLAY", display_);
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  // With --fork the daemon goes into the background and the command returns, having printed the
  // address on the first line and the pid on the second.
  auto bus = run_tool({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1", "--nopidfile"});
  std::istringstream lines(bus.out);
  std::string addr, pid;
  std::getline(lines, addr);
  std::getline(lines, pid);
  if (bus.status != 0 || addr.empty()) {
    why_ = "no session bus";
    return;
  }
  bus_ = std::atoi(pid.c_str());
  env_.set("DBUS_SESSION_BUS_ADDRESS", addr);
  wm_ = spawn_with({"openbox", "--sm-disable"}, -1);
  // The window manager is up once it has set its supporting-window property.
  wait_until([] { return run_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos; }, 10);
  if (tray_host && !start_tray_host()) {
    why_ = "tint2 did not take the tray";
    return;
  }
  ok_ = true;
}

// Stops things in reverse order of their start, so the X server goes after its clients.
DesktopBed::~DesktopBed() {
  stop_tray_host();
  end(wm_);
  // The forked daemon is no child of this process and cannot be waited for, so a signal has to do.
  // The check matters, as kill with pid 0 would hit the test's own process group.
  if (bus_ > 0) ::kill(bus_, SIGTERM);
  end(xvfb_);
}

// A tray host announces itself by owning this selection for screen 0, so an owner means the tray
// is ready, which a running process alone would not prove.
bool DesktopBed::tray_host_up() const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  Atom a = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  bool up = XGetSelectionOwner(d, a) != None;
  XCloseDisplay(d);
  return up;
}

// Resetting the pid lets start_tray_host start a new one afterwards.
void DesktopBed::stop_tray_host() {
  end(tray_);
  tray_ = -1;
}

// A pid already held counts as running. Otherwise waits up to 10 seconds for the tray selection to
// be taken.
bool DesktopBed::start_tray_host() {
  if (tray_ > 0) return true;
  tray_ = spawn_with({"tint2"}, -1);
  return wait_until([this] { return tray_host_up(); }, 10);
}

// Properties on the root window outlive the program that set them, so they are removed by hand;
// readers would otherwise still find signs of a window manager.
void DesktopBed::stop_window_manager() {
  end(wm_);
  wm_ = -1;
  for (const char* prop : {"_NET_WORKAREA", "_NET_SUPPORTING_WM_CHECK", "_NET_CURRENT_DESKTOP"})
    run_tool({"xprop", "-root", "-remove", prop});
}

// The child works on its own duplicates, so the parent's descriptor is closed at once. An empty
// path discards the output.
int DesktopBed::spawn(const std::vector<std::string>& argv, const fs::path& out_file) {
  int fd = -1;
  if (!out_file.empty()) fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int pid = spawn_with(argv, fd);
  if (fd >= 0) ::close(fd);
  return pid;
}

// Asks with SIGTERM and polls 50 times at 40 ms, about 2 seconds, then kills and reaps. Pids of
// zero or below are skipped because kill would read them as process groups. Works for children of
// this process only.
void DesktopBed::end(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::vector<unsigned long> find_windows(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool", "search"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The exit status is not looked at: a search without a match simply yields an empty list.
  auto r = run_tool(argv, "", false);
  std::vector<unsigned long> ids;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) ids.push_back(std::stoul(line));
  return ids;
}

// Returns the first match, or 0 on timeout, which is never a valid X window id.
unsigned long wait_window(const std::vector<std::string>& args, double timeout) {
  unsigned long id = 0;
  wait_until([&] {
    auto ids = find_windows(args);
    if (ids.empty()) return false;
    id = ids.front();
    return true;
  }, timeout);
  return id;
}

std::string map_state(unsigned long win) {
  auto r = run_tool({"xwininfo", "-id", std::to_string(win)}, "", false);
  auto at = r.out.find("Map State: ");
  if (at == std::string::npos) return "";
  auto end = r.out.find('\n', at);
  // 11 is the length of "Map State: ", so the rest of the line, such as IsViewable, is returned.
  return r.out.substr(at + 11, end - at - 11);
}

std::string wm_state(unsigned long win) {
  auto r = run_tool({"xprop", "-id", std::to_string(win), "WM_STATE"}, "", false);
  auto at = r.out.find("window state: ");
  if (at == std::string::npos) return "";
  auto end = r.out.find('\n', at);
  return r.out.substr(at + 14, end - at - 14);
}

// Gives x, y, width and height, with the position relative to the root window, or nothing if one
// of the fields is missing.
std::optional<std::vector<int>> geometry(unsigned long win) {
  auto r = run_tool({"xwininfo", "-id", std::to_string(win)}, "", false);
  auto field = [&](const char* name) -> std::optional<int> {
    auto at = r.out.find(name);
    if (at == std::string::npos) return std::nullopt;
    // atoi skips the blanks after the label and stops at the line's end. The search heeds case, so
    // "Width:" does not match "Border width:".
    return std::atoi(r.out.c_str() + at + std::string(name).size());
  };
  auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:"), w = field("Width:"),
       h = field("Height:");
  if (!x || !y || !w || !h) return std::nullopt;
  return std::vector<int>{*x, *y, *w, *h};
}

// The condition is tried at least once, even with a timeout of 0, and then about every 100 ms. A
// slow condition can overrun the limit, since time is checked only between tries.
bool wait_until(const std::function<bool()>& pred, double timeout) {
  double end = base::monotonic() + timeout;
  while (true) {
    if (pred()) return true;
    if (base::monotonic() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool screenshot_root(const std::string& name) {
  // Two levels up from the program: build/bin/app leads to build/artifacts.
  fs::path dir = fs::path(MERIDOKA_BIN).parent_path().parent_path() / "artifacts";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return run_tool({"import", "-window", "root", (dir / name).string()}).status == 0;
}

namespace {

// The reader: "find PID" names the application of that process; "eval APP SCRIPT" answers the
// script's result.
const fs::path& reader_script() {
  // Written once per process, on first use; the pid in the name keeps parallel tests apart. The
  // stream closes when the lambda returns, so the script is complete before wish reads it.
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("meridoka-tk-reader-" + std::to_string(::getpid()) + ".tcl");
    std::ofstream out(p);
    out << "wm withdraw .\n"
           "lassign $argv mode a b\n"
           "if {$mode eq \"find\"} {\n"
           "  foreach app [winfo interps] {\n"
           "    if {$app eq [tk appname]} continue\n"
           "    if {![catch {send -- $app pid} p] && $p eq $a} {puts $app; exit 0}\n"
           "  }\n"
           "  exit 1\n"
           "}\n"
           "if {[catch {send -- $a $b} r]} {puts stderr $r; exit 1}\n"
           "puts -nonewline $r\n"
           "exit 0\n";
    return p;
  }();
  return path;
}

}  // namespace

// Asks each Tk application on the display for its pid until one matches; returns an empty string
// on timeout.
std::string tk_app_of(int pid, double timeout) {
  std::string app;
  wait_until([&] {
    auto r = run_tool({"wish", reader_script().string(), "find", std::to_string(pid)}, "", false);
    if (r.status != 0 || r.out.empty()) return false;
    app = r.out.substr(0, r.out.find('\n'));
    return true;
  }, timeout);
  return app;
}

// Nothing means the script or the send failed; an empty string is a valid result.
std::optional<std::string> tk_eval_in(const std::string& app, const std::string& script) {
  auto r = run_tool({"wish", reader_script().string(), "eval", app, script}, "", false);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// Walks the widget tree depth first from top and returns the first viewable widget with exactly
// this text, as root x, root y, width and height. Widgets without a -text option raise an error,
// which the script catches.
std::optional<std::vector<int>> widget_box(const std::string& app, const std::string& text, const std::string& top) {
  const std::string script =
      "proc ::qw_find {w t} {"
      "  if {![catch {$w cget -text} s] && $s eq $t && [winfo viewable $w]} {"
      "    return [list [winfo rootx $w] [winfo rooty $w] [winfo width $w] [winfo height $w]]"
      "  };"
      "  foreach c [winfo children $w] {set r [::qw_find $c $t]; if {$r ne {}} {return $r}};"
      "  return {}"
      "}; ::qw_find {" + top + "} [encoding convertfrom utf-8 [binary format H* " + [&] {
        static const char* hex = "0123456789abcdef";
        std::string h;
        // Sending the text as hex spares it Tcl quoting, so braces or dollar signs do no harm:
        // "A$" travels as 4124 and is decoded back from UTF-8 on the other side.
        for (unsigned char ch : text) h += {hex[ch >> 4], hex[ch & 15]};
        return h;
      }() + "]]";
  auto r = tk_eval_in(app, script);
  if (!r || r->empty()) return std::nullopt;
  std::istringstream in(*r);
  std::vector<int> box(4);
  for (int& v : box)
    if (!(in >> v)) return std::nullopt;
  return box;
}

// Clicks the middle of the widget: a box of 100, 50, 80, 20 gives the point 140, 60. True means
// that xdotool succeeded, not that the program has reacted yet.
bool click_widget(const std::string& app, const std::string& text, const std::string& top) {
  auto b = widget_box(app, text, top);
  if (!b) return false;
  return run_tool({"xdotool", "mousemove", std::to_string((*b)[0] + (*b)[2] / 2), std::to_string((*b)[1] + (*b)[3] / 2),
                   "click", "1"})
             .status == 0;
}

}  // namespace meridoka::testing
