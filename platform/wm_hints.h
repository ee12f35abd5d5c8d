// The window manager's side of a borderless main window: whether a window manager runs, and
// asking it to draw no frame around a window (Motif decoration hints) while the window stays
// managed, so it keeps its focus, taskbar entry and Alt-Tab.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace meridoka::platform {

// True when an EWMH window manager announces itself on the display (_NET_SUPPORTING_WM_CHECK).
bool window_manager_running();

// Sets the window's decoration hints (_MOTIF_WM_HINTS): no frame when decorated is false. The
// window is the application's own top-level window (Tk's "wm frame"). False when it cannot.
bool set_decorations(std::uint64_t window, bool decorated);

// A fake for tests: the answers given replace the display's.
struct WmHintsFake {
  std::optional<bool> wm_running;
  std::function<bool(std::uint64_t, bool)> set_decorations;
};
void set_wm_hints_fake(std::optional<WmHintsFake> fake);

}  // namespace meridoka::platform
