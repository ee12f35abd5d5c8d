// Screen facts the desktop asks of the system: the DPI awareness and the system DPI, the
// rectangle of the virtual desktop, the work area that the desktop's panels leave free, and the
// outermost window that holds a toolkit window with its place on the screen.
// The implementation here reads X11; tests replace it with a fake through set_screen_fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace meridoka::platform {

// A rectangle in screen pixels: top-left corner and size.
struct ScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Declares the process DPI-aware. Nothing to declare on X11: the display is never stretched.
void declare_dpi_aware();

// The system DPI, or nothing when it cannot be read. X11: the Xft.dpi resource of the display,
// nothing when it is not set.
std::optional<double> system_dpi();

// The virtual desktop, the bounding rectangle of all monitors, or nothing when the system cannot
// say. X11: the root window of the default screen, which spans every monitor.
std::optional<ScreenRect> virtual_screen_metrics();

// The work area: the part of the desktop that panels and docks leave to windows, or nothing
// when the system cannot say. X11: _NET_WORKAREA of the window manager for its current desktop.
std::optional<ScreenRect> work_area_metrics();

// The outermost window that holds the native window id (the one the window manager treats as
// the application's window); 0 when it cannot be found.
std::uint64_t root_ancestor(std::uint64_t window);

// Where the outermost window holding the native window id lies on the screen, the window
// manager's frame included; nothing when it cannot be found.
std::optional<ScreenRect> outer_rect(std::uint64_t window);

// A fake for tests; each part left empty answers as the system would have failed.
struct ScreenFake {
  std::optional<double> dpi;
  std::optional<ScreenRect> virtual_screen;
  std::optional<ScreenRect> work_area;
  std::function<std::uint64_t(std::uint64_t)> root_ancestor;
  std::function<std::optional<ScreenRect>(std::uint64_t)> outer_rect;
};
// Installs a fake (nothing restores the system's answers).
void set_screen_fake(std::optional<ScreenFake> fake);

}  // namespace meridoka::platform
