// What the main window asks of the rest of the program: the dialogs (messages, settings, the
// language, quitting, history, the phone picker, previews and risky files, Bluetooth, update and
// About) and the start-up (its reveal request, the tray icon, autostart). desktop/app implements
// it once; every drawing of the window gets its own instance before its first widget is made, so
// an operation without a body does not build.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace meridoka::window {

struct WindowContext;
class TrayIcon;

// Extra buttons of a message window, as (label, command) pairs.
using ExtraButtons = std::vector<std::pair<std::string, std::function<void()>>>;

// Answers the drawing in force, or nothing: dialogs whose answers come after a redraw reach
// the window through it, never through the drawing that opened them.
using DrawingInForce = std::function<WindowContext*()>;

class WindowActions {
 public:
  virtual ~WindowActions() = default;

  // ---- messages, settings and quit
  virtual void _msg_win(const std::string& title, const std::string& body, const ExtraButtons& extra) = 0;
  virtual void settings_dialog() = 0;
  virtual void pick_lang(const std::string& code) = 0;
  // The ordered shutdown; ends the process.
  virtual void quit_app() = 0;
  // Asks first; only the dialog's "退出" goes on to quit_app.
  virtual void confirm_quit() = 0;
  // Start with login, as the settings window reads and switches it.
  virtual bool autostart_enabled() = 0;
  virtual bool autostart_set(bool on) = 0;

  // ---- history and target phones
  virtual void dev_picker() = 0;
  virtual void open_history(const std::string& kind) = 0;

  // ---- preview and risky files
  // Items already warned about (they live as long as the root).
  virtual std::set<std::string>& _risk_seen() = 0;
  virtual void ask_delete_risky(const Json& it) = 0;
  virtual void _risk_pump() = 0;
  // Queues the risky files among inc that were not warned about yet.
  virtual void check_risky(const Json& inc) = 0;
  virtual void open_with(const std::string& path, bool folder) = 0;
  // Takes its own copy of the item: a refresh pass may replace the list it came from.
  virtual void preview_item(Json it) = 0;

  // ---- Bluetooth
  virtual void bt_menu() = 0;
  virtual void bt_click(const std::string& mode) = 0;
  virtual void bluetooth_sys_send(const std::string& name) = 0;
  virtual void open_bt_send() = 0;

  // ---- update and about
  virtual void about_dialog() = 0;
  virtual void upgrade_flow(const Json& res) = 0;
  // u: nothing opens the download page of the settings.
  virtual void _open_page(const std::optional<std::string>& u) = 0;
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
