// What the main window asks of the rest of the program: the dialogs (settings, the language,
// quitting, history, the phone picker, previews and risky files, Bluetooth, update and About)
// and the start-up (its reveal request, the tray icon). Only what the window calls; the dialogs
// never call back through it. desktop/app implements it once; every drawing of the window gets
// its own instance before its first widget is made, so an operation without a body does not
// build.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"

namespace meridoka::window {

struct WindowContext;
class TrayIcon;

// Answers the drawing in force, or nothing: dialogs whose answers come after a redraw reach
// the window through it, never through the drawing that opened them.
using DrawingInForce = std::function<WindowContext*()>;

class WindowActions {
 public:
  virtual ~WindowActions() = default;

  // ---- settings and quit
  virtual void settings_dialog() = 0;
  virtual void pick_lang(const std::string& code) = 0;
  // The ordered shutdown; ends the process.
  virtual void quit_app() = 0;
  // Asks first; only the dialog's "退出" goes on to the shutdown.
  virtual void confirm_quit() = 0;

  // ---- history and target phones
  virtual void dev_picker() = 0;
  virtual void open_history(const std::string& kind) = 0;

  // ---- preview and risky files
  // Queues the risky files among inc that were not warned about yet.
  virtual void check_risky(const Json& inc) = 0;
  // Takes its own copy of the item: a refresh pass may replace the list it came from.
  virtual void preview_item(Json it) = 0;

  // ---- Bluetooth (the chooser; its answers go to the Bluetooth dialogs themselves)
  virtual void bt_menu() = 0;

  // ---- update and about
  virtual void about_dialog() = 0;
  virtual void check_update() = 0;

  // ---- the start-up
  // Tests and clears the start-up's reveal event (another copy asked to show the window).
  virtual bool _reveal_take() = 0;
  // The notification-area icon (tooltip, on_open, on_quit), or nothing without a tray host.
  virtual std::shared_ptr<TrayIcon> make_tray(const std::string& tooltip, std::function<void()> on_open,
                                              std::function<void()> on_quit) = 0;
  // Whether the window's tray icon sits in a tray host now: only then does minimising hide the
  // window to the tray.
  virtual bool tray_docked() = 0;
  // The drawing is complete and its loops are about to start.
  virtual void drawing_built() = 0;
};

}  // namespace meridoka::window
