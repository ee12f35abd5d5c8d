// How long the real program takes from its start to the main window on the screen, start after
// start, on the window test bed (a private Xvfb with openbox, the tint2 tray host and a
// session bus): each run starts `meridoka` with a fresh data root and free ports and records
// the time until its main window is viewable, then ends it.
//   build/bench/bench_start_to_map [runs] [--no-tray]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tests/support/desktop_bed.h"
#include "tests/support/e2e.h"

using namespace meridoka;

namespace {

// Whether a window whose WM_CLASS name is "meridoka" is viewable below w (a few levels: the
// window manager's frames hold the program's windows).
bool main_window_viewable(Display* d, Window w, int depth) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    bool ours = hint.res_name && std::strcmp(hint.res_name, "meridoka") == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (ours) {
      XWindowAttributes a{};
      return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }
  }
  if (depth >= 3) return false;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) found = main_window_viewable(d, kids[i], depth + 1);
  if (kids) XFree(kids);
  return found;
}

// Windows come and go while the tree is read: an error about one that has gone is no failure.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  bool tray = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-tray") tray = false;
    else runs = std::max(1, std::atoi(argv[i]));
  }
  testing::DesktopBed bed(tray);
  if (!bed.ok()) {
    std::fprintf(stderr, "no test bed: %s\n", bed.why().c_str());
    return 2;
  }
  Display* d = XOpenDisplay(bed.display().c_str());
  if (!d) return 2;
  XSetErrorHandler(ignore_x_error);
  std::printf("start to map of the main window, %d starts, tray host %s\n", runs, tray ? "tint2" : "none");
  std::vector<double> times;
  for (int run = 1; run <= runs; ++run) {
    testing::MeridokaProcess::Options o;
    o.args = {};
    o.wait_ready = false;
    const double t0 = base::monotonic();
    testing::MeridokaProcess prog(o);
    double mapped = -1;
    while (base::monotonic() - t0 < 15 && prog.running()) {
      if (main_window_viewable(d, DefaultRootWindow(d), 0)) {
        mapped = base::monotonic() - t0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (mapped < 0) {
      std::fprintf(stderr, "run %d: the main window never showed\n%s\n", run, prog.app_log().c_str());
      XCloseDisplay(d);
      return 1;
    }
    times.push_back(mapped);
    std::printf("run %2d: %.3f s\n", run, mapped);
    std::fflush(stdout);
    prog.stop(9);
    // The next start finds the tray host and the window manager at rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  XCloseDisplay(d);
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  auto over = [&](double limit) { return long(std::count_if(times.begin(), times.end(), [&](double t) { return t > limit; })); };
  std::printf("min %.3f s  median %.3f s  max %.3f s  over 1.5 s: %ld  over 2.5 s: %ld  (of %d)\n",
              sorted.front(), sorted[sorted.size() / 2], sorted.back(), over(1.5), over(2.5), runs);
  return 0;
}
