// The window's fillers, registered after the start-up's stand-ins so that each replaces them.
#include "desktop/app/fillers.h"

#include "desktop/app/tray_wiring.h"
#include "desktop/app/update_wiring.h"
#include "desktop/dialogs/bluetooth_dialogs.h"
#include "desktop/dialogs/fill.h"
#include "desktop/dialogs/history_ops.h"
#include "desktop/dialogs/risky_file.h"
#include "desktop/window/hooks.h"
#include "platform/autostart.h"

namespace meridoka::app {

void register_window_fillers() {
  window::add_context_filler("reveal", [](window::WindowContext& c) {
    c._reveal_take = [] { return reveal_event().exchange(false); };
  });
  // Messages, settings, the language switch and the ordered quit.
  window::add_context_filler("dialogs", dialogs::fill_window_ops);
  // Risky-file warnings, previews and opening files.
  window::add_context_filler("preview", dialogs::fill_preview_ops);
  // The transfer history and the receiving-phone picker.
  window::add_context_filler("history", dialogs::fill_history_ops);
  // The Bluetooth chooser, hand-offs and send dialog.
  window::add_context_filler("bluetooth", dialogs::fill_bluetooth_ops);
  // The update check, the upgrade window and the About window.
  wire_update_dialogs();
  window::add_context_filler("autostart", [](window::WindowContext& c) {
    c.autostart_enabled = [] { return platform::autostart_enabled(); };
    c.autostart_set = [](bool on) { return platform::autostart_set(on); };
  });
}

}  // namespace meridoka::app
