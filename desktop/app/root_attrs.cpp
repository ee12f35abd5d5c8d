// The root's attributes across drawings.
#include "desktop/app/root_attrs.h"

namespace meridoka::app {

namespace {
// Keeps the state that outlives a single drawing of the window, handed out by reference.
RootAttrs g_attrs;
std::atomic<bool> g_reveal{false};
bool g_start_minimized = false;
}  // namespace

RootAttrs& root_attrs() { return g_attrs; }

void forget_root() {
  // The tray is stopped before its object is destroyed; the reveal request and start option stay
  // untouched.
  if (g_attrs._qw_tray) g_attrs._qw_tray->stop();
  g_attrs._qw_tray.reset();
  g_attrs._qw_rebuild = nullptr;
  g_attrs.drawing_timers = nullptr;
  g_attrs.drawing_reset = nullptr;
}

std::atomic<bool>& _REVEAL() { return g_reveal; }
bool& START_MINIMIZED() { return g_start_minimized; }

}  // namespace meridoka::app
