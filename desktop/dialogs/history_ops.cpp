// The main window's history and picker operations. The dialogs are children of the root, so a
// redraw destroys them with the drawing; their callbacks still reach the window through the
// drawing in force, never through a context that may be gone.
#include "desktop/dialogs/history_ops.h"

#include "desktop/dialogs/history_window.h"
#include "desktop/dialogs/message.h"
#include "desktop/dialogs/phone_picker.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/hooks.h"

namespace meridoka::dialogs {

void fill_history_ops(window::WindowContext& c) {
  const std::string root = c.root;
  c.open_history = [root](const std::string& kind) {
    HistoryHost host;
    host.root = root;
    // The export's message belongs to the history window that asked: over it, above it.
    host.msg_win = [root](const std::string& parent, const std::string& title, const std::string& body) {
      (void)msg_win(toolkit::exists(parent) ? parent : root, title, body);
    };
    (void)open_history(host, kind);
  };
  c.dev_picker = [root] {
    PickerHost host;
    host.root = root;
    host.set_flash = [](const std::string& text, std::string_view color) {
      if (auto* cur = window::current_context()) cur->set_flash(text, color);
    };
    host.update_dev_label = [] {
      if (auto* cur = window::current_context()) cur->update_dev_label();
    };
    (void)dev_picker(host);
  };
}

}  // namespace meridoka::dialogs
