// Screen facts on X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/screen.h"

namespace meridoka::platform {

namespace {

// Guards g_fake only. The real queries run after it is released, each on a display connection of
// its own.
std::mutex g_mutex;
std::optional<ScreenFake> g_fake;

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Null when DISPLAY is unset or empty, or when the connection fails; callers turn that into their
// "cannot say" answer. The returned pointer closes the connection when it goes out of scope.
DisplayPtr open_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  return DisplayPtr(XOpenDisplay(name));
}

// The value of "Xft.dpi" in the resource text of a display (lines "name:\tvalue").
std::optional<double> xft_dpi(std::string_view resources) {
  // The first line whose key is exactly Xft.dpi decides, even if its value turns out to be
  // unusable.
  size_t pos = 0;
  while (pos < resources.size()) {
    size_t end = resources.find('\n', pos);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (key != "Xft.dpi") continue;
    // Copied because strtod needs a terminated string. It skips the leading tab and stops at the
    // first character that is no number, so "\t96" gives 96.
    std::string value(line.substr(colon + 1));
    char* stop = nullptr;
    double v = std::strtod(value.c_str(), &stop);
    // No digits, infinity, NaN, zero and negative values all count as not set.
    if (stop == value.c_str() || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// The child of the root window that holds w (the window manager's frame, or w itself when it is
// not reparented); 0 when the tree cannot be read.
Window outermost(Display* d, Window w) {
  // Climbs one parent at a time: for client, frame, root it moves from client to frame, sees that
  // the frame's parent is the root, and returns the frame. The bound of 64 keeps the loop finite
  // if the tree changes during the walk.
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    // The child list is not used, but Xlib allocates it and the caller must free it.
    if (children) XFree(children);
    if (parent == 0 || parent == root) return w;
    w = parent;
  }
  return 0;
}

// The 32-bit cardinals of a property of the root window (empty when it is not set).
std::vector<long> root_cardinals(Display* d, const char* name) {
  std::vector<long> out;
  // True means look up only: an atom that no client has created gives None, and asking does not
  // create it on the server.
  Atom prop = XInternAtom(d, name, True);
  if (prop == None) return out;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4096, False, XA_CARDINAL, &type, &format, &n,
                              &after, &data);
  // Type and format are checked before the cast, since a property of another format would have a
  // different item size in memory.
  if (rc == Success && data && type == XA_CARDINAL && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + n);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

void declare_dpi_aware() {}

std::optional<double> system_dpi() {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_fake) return g_fake->dpi;
  }
  DisplayPtr d = open_display();
  if (!d) return std::nullopt;
  const char* res = XResourceManagerString(d.get());
  if (!res) return std::nullopt;
  // The resource string belongs to the display; xft_dpi returns a plain number, so nothing points
  // into it once the connection closes.
  return xft_dpi(res);
}

std::optional<ScreenRect> virtual_screen_metrics() {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_fake) return g_fake->virtual_screen;
  }
  DisplayPtr d = open_display();
  if (!d) return std::nullopt;
  int screen = DefaultScreen(d.get());
  return ScreenRect{0, 0, DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)};
}

std::optional<ScreenRect> work_area_metrics() {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_fake) return g_fake->work_area;
  }
  DisplayPtr d = open_display();
  if (!d) return std::nullopt;
  std::vector<long> area = root_cardinals(d.get(), "_NET_WORKAREA");
  std::vector<long> current = root_cardinals(d.get(), "_NET_CURRENT_DESKTOP");
  // A missing or negative desktop number falls back to the first desktop.
  std::size_t desk = current.empty() || current[0] < 0 ? 0 : static_cast<std::size_t>(current[0]);
  // The property holds four numbers per desktop: x, y, width and height. Desktop 2 needs 4 * 3 =
  // 12 of them and reads indexes 8 to 11; if the list is shorter, the first desktop's area is
  // used.
  if (area.size() < 4 * (desk + 1)) desk = 0;
  if (area.size() < 4) return std::nullopt;
  ScreenRect r{static_cast<int>(area[4 * desk]), static_cast<int>(area[4 * desk + 1]),
               static_cast<int>(area[4 * desk + 2]), static_cast<int>(area[4 * desk + 3])};
  if (r.w <= 0 || r.h <= 0) return std::nullopt;
  return r;
}

std::uint64_t root_ancestor(std::uint64_t window) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    // The fake's function runs with g_mutex held, so it must not call the query functions here or
    // set_screen_fake, which would lock it again.
    if (g_fake) return g_fake->root_ancestor ? g_fake->root_ancestor(window) : 0;
  }
  if (window == 0) return 0;
  DisplayPtr d = open_display();
  if (!d) return 0;
  return static_cast<std::uint64_t>(outermost(d.get(), static_cast<Window>(window)));
}

std::optional<ScreenRect> outer_rect(std::uint64_t window) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_fake) return g_fake->outer_rect ? g_fake->outer_rect(window) : std::nullopt;
  }
  if (window == 0) return std::nullopt;
  DisplayPtr d = open_display();
  if (!d) return std::nullopt;
  Window top = outermost(d.get(), static_cast<Window>(window));
  if (top == 0) return std::nullopt;
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  // X gives a position relative to the parent. The parent of the outermost window is the root, so
  // x and y are already screen coordinates.
  if (!XGetGeometry(d.get(), top, &root, &x, &y, &w, &h, &border, &depth)) return std::nullopt;
  // X leaves the border out of the size, so it is added on both sides: width 800 with border 2
  // gives 804.
  return ScreenRect{x, y, static_cast<int>(w + 2 * border), static_cast<int>(h + 2 * border)};
}

void set_screen_fake(std::optional<ScreenFake> fake) {
  // Passing nullopt removes the fake, and later queries read X11 again.
  std::lock_guard<std::mutex> lk(g_mutex);
  g_fake = std::move(fake);
}

}  // namespace meridoka::platform
