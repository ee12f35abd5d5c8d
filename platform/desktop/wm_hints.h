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

// The window the window manager manages for a toolkit top-level whose inner window is given:
// its X parent (the toolkit's wrapper) once it has been mapped, else the window itself.
std::uint64_t managed_window(std::uint64_t inner);

// Adds (on) or removes (off) one EWMH state of a managed top-level window, such as
// "_NET_WM_STATE_SKIP_TASKBAR": a request to the window manager when the window is mapped, the
// window's own _NET_WM_STATE property otherwise (read when it is mapped). False when it cannot.
bool set_wm_state(std::uint64_t window, const char* state, bool on);

// Asks the window manager to activate the window (_NET_ACTIVE_WINDOW, as a pager would, so that
// focus-stealing rules let it through). False when no window manager can be asked.
bool activate_window(std::uint64_t window);

// True when the window manager shows another virtual desktop than the window's own
// (_NET_WM_DESKTOP against the root's _NET_CURRENT_DESKTOP): window managers unmap such a
// window and mark it iconic, though nobody minimised it. False for a window on every desktop,
// and when either is not known.
bool on_other_desktop(std::uint64_t window);

// A fake for tests: the answers given replace the display's.
struct WmHintsFake {
  std::optional<bool> wm_running;
  std::function<bool(std::uint64_t)> on_other_desktop;
  std::function<bool(std::uint64_t, bool)> set_decorations;
  std::function<bool(std::uint64_t, const char*, bool)> set_wm_state;
  std::function<bool(std::uint64_t)> activate_window;
};
void set_wm_hints_fake(std::optional<WmHintsFake> fake);

}  // namespace meridoka::platform
