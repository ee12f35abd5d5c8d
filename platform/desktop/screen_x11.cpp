// Screen facts on X11.
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/desktop/screen.h"

namespace meridoka::platform {

namespace {

std::mutex g_mutex;
std::optional<ScreenFake> g_fake;

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  return DisplayPtr(XOpenDisplay(name));
}

// The value of "Xft.dpi" in the resource text of a display (lines "name:\tvalue").
std::optional<double> xft_dpi(std::string_view resources) {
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
    std::string value(line.substr(colon + 1));
    char* stop = nullptr;
    double v = std::strtod(value.c_str(), &stop);
    if (stop == value.c_str() || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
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

std::uint64_t root_ancestor(std::uint64_t window) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_fake) return g_fake->root_ancestor ? g_fake->root_ancestor(window) : 0;
  }
  if (window == 0) return 0;
  DisplayPtr d = open_display();
  if (!d) return 0;
  // Walk up until the parent is the root window: that child of the root is the outermost frame.
  Window w = static_cast<Window>(window);
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d.get(), w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == 0 || parent == root) return static_cast<std::uint64_t>(w);
    w = parent;
  }
  return 0;
}

void set_screen_fake(std::optional<ScreenFake> fake) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_fake = std::move(fake);
}

}  // namespace meridoka::platform
