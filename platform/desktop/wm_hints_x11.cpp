// Window-manager hints on X11: the EWMH check window and the Motif decoration property.
#include "platform/desktop/wm_hints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// The first CARDINAL of a property of w, or nothing.
std::optional<unsigned long> cardinal_prop(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, True);
  if (prop == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data) {
    if (type == XA_CARDINAL && format == 32 && n == 1) out = *reinterpret_cast<unsigned long*>(data);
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

namespace {

bool is_viewable(Display* d, Window w) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa)) return false;
  return wa.map_state != IsUnmapped;
}

// Sends a 32-bit client message about w to the root window, as EWMH asks of clients.
void send_root_message(Display* d, Window w, Atom type, long l0, long l1, long l2, long l3) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

std::uint64_t managed_window(std::uint64_t inner) {
  if (!inner) return 0;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return inner;
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d.get(), static_cast<Window>(inner), &root, &parent, &kids, &n)) return inner;
  if (kids) XFree(kids);
  if (!parent || parent == root) return inner;
  // The toolkit's wrapper carries the window's name and hints; the window manager's own frame
  // (the wrapper's parent) does not count.
  return parent;
}

bool set_wm_state(std::uint64_t window, const char* state, bool on) {
  if (fake_cell() && fake_cell()->set_wm_state) return fake_cell()->set_wm_state(window, state, on);
  if (!window || !state) return false;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  Window w = static_cast<Window>(window);
  Atom net_state = XInternAtom(d.get(), "_NET_WM_STATE", False);
  Atom which = XInternAtom(d.get(), state, False);
  if (is_viewable(d.get(), w)) {
    // _NET_WM_STATE_REMOVE 0, _NET_WM_STATE_ADD 1; source 1: a normal application.
    send_root_message(d.get(), w, net_state, on ? 1 : 0, static_cast<long>(which), 0, 1);
  } else {
    std::vector<Atom> states;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d.get(), w, net_state, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      if (type == XA_ATOM && format == 32) {
        auto* a = reinterpret_cast<Atom*>(data);
        states.assign(a, a + n);
      }
      XFree(data);
    }
    states.erase(std::remove(states.begin(), states.end(), which), states.end());
    if (on) states.push_back(which);
    XChangeProperty(d.get(), w, net_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
  }
  XSync(d.get(), False);
  return true;
}

bool on_other_desktop(std::uint64_t window) {
  if (fake_cell() && fake_cell()->on_other_desktop) return fake_cell()->on_other_desktop(window);
  if (!window) return false;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  auto own = cardinal_prop(d.get(), static_cast<Window>(window), "_NET_WM_DESKTOP");
  auto shown = cardinal_prop(d.get(), DefaultRootWindow(d.get()), "_NET_CURRENT_DESKTOP");
  // 0xFFFFFFFF: the window is on every desktop.
  if (!own || !shown || (*own & 0xFFFFFFFFul) == 0xFFFFFFFFul) return false;
  return *own != *shown;
}

bool activate_window(std::uint64_t window) {
  if (fake_cell() && fake_cell()->activate_window) return fake_cell()->activate_window(window);
  if (!window || !window_manager_running()) return false;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  Atom active = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
  // Source 2 (a pager): the user asked for this window; time 0 (CurrentTime).
  send_root_message(d.get(), static_cast<Window>(window), active, 2, 0, 0, 0);
  XSync(d.get(), False);
  return true;
}

}  // namespace meridoka::platform
