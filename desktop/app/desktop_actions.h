// What the main window asks of the dialogs and the start-up, implemented once: one instance per
// drawing, made by the builder through the maker that build_window hands it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "desktop/dialogs/bluetooth_dialogs.h"
#include "desktop/dialogs/drawing_parts.h"
#include "desktop/dialogs/update_ops.h"
#include "desktop/window/actions.h"
#include "desktop/window/context.h"

namespace meridoka::dialogs {
class QuitConfirm;
class RiskyQueue;
class Shutdown;
}  // namespace meridoka::dialogs

namespace meridoka::app {

// The ordered shutdown of a run's newest drawing, shared by the actions of all its drawings. A
// window can outlive the drawing that opened it (the update's check may end after a redraw, and
// its hand-off ends the program): it ends the program through the drawing that stands then.
class NewestShutdown {
 public:
  void set(const std::shared_ptr<dialogs::Shutdown>& s) { shutdown_ = s; }
  // The newest drawing's quit_app; nothing once that drawing is gone.
  void quit_app() const;

 private:
  std::weak_ptr<dialogs::Shutdown> shutdown_;
};

class DesktopActions final : public window::WindowActions {
 public:
  // c: the drawing these actions serve (they go with it). update: this run's update settings.
  // newest: the run's newest shutdown, which these actions' shutdown becomes (nullptr: one of
  // their own).
  DesktopActions(window::WindowContext& c, dialogs::UpdateSettings update,
                 std::shared_ptr<NewestShutdown> newest = nullptr);
  ~DesktopActions() override;
  DesktopActions(const DesktopActions&) = delete;
  DesktopActions& operator=(const DesktopActions&) = delete;

  void settings_dialog() override;
  void pick_lang(const std::string& code) override;
  void quit_app() override;
  void confirm_quit() override;

  void dev_picker() override;
  void open_history(const std::string& kind) override;

  void check_risky(const Json& inc) override;
  void preview_item(Json it) override;

  void bt_menu() override;

  void about_dialog() override;
  void check_update() override;

  bool _reveal_take() override;
  std::shared_ptr<window::TrayIcon> make_tray(const std::string& tooltip, std::function<void()> on_open,
                                              std::function<void()> on_quit) override;
  bool tray_docked() override;
  void drawing_built() override;

 private:
  window::WindowContext& c_;
  dialogs::UpdateSettings update_;
  std::shared_ptr<dialogs::Shutdown> shutdown_;
  std::shared_ptr<NewestShutdown> newest_;
  std::shared_ptr<dialogs::QuitConfirm> quit_confirm_;
  std::shared_ptr<dialogs::RiskyQueue> risky_;
};

// What the dialogs opened from drawing c need of it (they go with it).
dialogs::DrawingParts drawing_parts(window::WindowContext& c);
// What the Bluetooth dialogs opened from drawing c need of it; they act while c is the drawing in
// force.
dialogs::BluetoothParts bluetooth_parts(window::WindowContext& c);

// The maker of every drawing's actions, with this run's update settings (computed once the
// backend is loaded: the update address honours QW_UPDATE_URL).
std::function<std::unique_ptr<window::WindowActions>(window::WindowContext& c)> desktop_actions_maker();

}  // namespace meridoka::app
