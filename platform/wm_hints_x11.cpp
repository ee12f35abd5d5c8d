// Window-manager hints on X11: the EWMH check window and the Motif decoration property.
#include "platform/wm_hints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace meridoka::platform {

namespace {

std::optional<WmHintsFake>& fake_cell() {
  static std::optional<WmHintsFake> f;
  return f;
}

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The window id held by a WINDOW property of w, or 0.
Window window_prop(Display* d, Window w, Atom prop) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  Window out = 0;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (type == XA_WINDOW && format == 32 && n == 1) out = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return out;
}

}  // namespace

void set_wm_hints_fake(std::optional<WmHintsFake> fake) { fake_cell() = std::move(fake); }

bool window_manager_running() {
  if (fake_cell() && fake_cell()->wm_running) return *fake_cell()->wm_running;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  Atom check = XInternAtom(d.get(), "_NET_SUPPORTING_WM_CHECK", False);
  Window child = window_prop(d.get(), DefaultRootWindow(d.get()), check);
  if (!child) return false;
  // The check window names itself too, so a stale property of a window manager that has gone
  // does not count.
  return window_prop(d.get(), child, check) == child;
}

bool set_decorations(std::uint64_t window, bool decorated) {
  if (fake_cell() && fake_cell()->set_decorations) return fake_cell()->set_decorations(window, decorated);
  if (!window) return false;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  Atom hints = XInternAtom(d.get(), "_MOTIF_WM_HINTS", False);
  // flags (MWM_HINTS_DECORATIONS = 2), functions, decorations, input mode, status.
  long data[5] = {2, 0, decorated ? 1 : 0, 0, 0};
  XChangeProperty(d.get(), static_cast<Window>(window), hints, hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data), 5);
  XSync(d.get(), False);
  return true;
}

}  // namespace meridoka::platform
