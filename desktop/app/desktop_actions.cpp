// The main window's actions over the dialogs, the platform and the start-up.
#include "desktop/app/desktop_actions.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "backend/app/instance_lock.h"
#include "backend/app/listeners.h"
#include "backend/runtime/runtime.h"
#include "backend/store/state_flush.h"
#include "desktop/app/tray_wiring.h"
#include "desktop/app/update_wiring.h"
#include "desktop/dialogs/about_window.h"
#include "desktop/dialogs/bluetooth_dialogs.h"
#include "desktop/dialogs/history_window.h"
#include "desktop/dialogs/lang_switch.h"
#include "desktop/dialogs/message.h"
#include "desktop/dialogs/phone_picker.h"
#include "desktop/dialogs/preview.h"
#include "desktop/dialogs/quit.h"
#include "desktop/dialogs/risky_file.h"
#include "desktop/dialogs/risky_queue.h"
#include "desktop/dialogs/settings.h"
#include "desktop/dialogs/update_window.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/edge_tab.h"
#include "desktop/window/hooks.h"
#include "desktop/window/live_ops.h"
#include "platform/autostart.h"

namespace meridoka::app {

namespace {

// The redraw is looked up when the returned function runs, not when it is made: build_window sets
// _qw_rebuild only after the first paint, and end_of_root clears it again. A call outside that
// span throws instead of invoking an empty function.
std::function<void()> rebuild_of_root() {
  return [] {
    auto& rb = window::root_attrs()._qw_rebuild;
    if (!rb) throw std::runtime_error("the root has no _qw_rebuild");
    rb();
  };
}

}  // namespace

// The hooks hold a bare pointer to c, so the parts must not be used once that drawing is gone.
// Only root is copied.
dialogs::DrawingParts drawing_parts(window::WindowContext& c) {
  window::WindowContext* cp = &c;
  dialogs::DrawingParts d;
  d.root = c.root;
  d.item_path = [cp](const Json& it) { return cp->item_path(it); };
  d.set_flash = [cp](const std::string& text, std::string_view color, double secs) {
    cp->view().set_flash(*cp, text, color, secs);
  };
  d.force_refresh = [cp] { window::force_refresh(*cp); };
  d.flash_topmost = [cp](const std::string& win, int ms) { cp->flash_topmost_then_restore(win, ms); };
  d.after = [cp](int ms, std::function<void()> fn) { cp->after(ms, std::move(fn)); };
  return d;
}

dialogs::BluetoothParts bluetooth_parts(window::WindowContext& c) {
  window::WindowContext* cp = &c;
  dialogs::BluetoothParts b;
  b.root = c.root;
  // The address of the drawing's own record is passed, not a copy. bt_menu makes new parts on each
  // call, so this is how successive Bluetooth dialogs of one drawing see the same bt_wins.
  b.open = &c.bt_wins;
  b.set_flash = [cp](const std::string& text, std::string_view color, double secs) {
    cp->view().set_flash(*cp, text, color, secs);
  };
  b.force_refresh = [cp] { window::force_refresh(*cp); };
  b.flash_topmost = [cp](const std::string& win, int ms) { cp->flash_topmost_then_restore(win, ms); };
  b.after = [cp](int ms, std::function<void()> fn) { cp->after(ms, std::move(fn)); };
  // Compares addresses, so it turns false as soon as another drawing, or none, is in force. The
  // comparison itself never reads through cp.
  b.current = [cp] { return window::drawing_in_force() == cp; };
  return b;
}

void NewestShutdown::quit_app() const {
  // The locked pointer keeps the Shutdown alive until its quit_app returns, even if the quit
  // releases the actions that own it.
  if (auto s = shutdown_.lock()) s->quit_app();
}

// The steps are handed to Shutdown as closures, and both ways of quitting then share that one
// object. A null newest gets a private NewestShutdown, so newest_ can be used without a check from
// here on.
DesktopActions::DesktopActions(window::WindowContext& c, dialogs::UpdateSettings update,
                               std::shared_ptr<NewestShutdown> newest)
    : c_(c), update_(std::move(update)), newest_(newest ? std::move(newest) : std::make_shared<NewestShutdown>()) {
  window::WindowContext* cp = &c;
  dialogs::ShutdownSteps st;
  st.root = c.root;
  // Captures a copy of the root's path instead of the context, so this step does not depend on the
  // drawing still being there.
  st.edge_tab_destroy = [root = c.root] { window::edge_tab_destroy(root); };
  st.revoke_drop = [cp] { cp->drop_revoke(); };
  st.set_window_alive = [](bool v) { app::set_window_alive(v); };
  // The tray is read when the step runs, because the window asks for its tray through make_tray,
  // after these actions exist. A drawing without a tray skips the step.
  st.tray_stop = [cp] {
    if (cp->tray) cp->tray->stop();
  };
  st.listeners_stop = [cp] {
    // In a window built by build_window this stop is the Listeners object, so one call ends every
    // listener the backend started. A null stop is skipped.
    if (cp->srv.stop) cp->srv.stop->shutdown();
  };
  // The result is dropped: this step does not tell the shutdown whether the wait ended early or
  // ran out.
  st.connections_grace = [](double s) { (void)app::wait_connections(s); };
  st.state_flush = [] { store::flush_state(); };
  // The quitting flag lives in the context and is passed by address, so the context has to outlive
  // any use of this Shutdown.
  shutdown_ = std::make_shared<dialogs::Shutdown>(std::move(st), &c.quitting.v);
  // From here a quit asked for by an older drawing's window lands on this drawing. newest_ keeps
  // only a weak reference; the owners are shutdown_ and the quit confirmation below.
  newest_->set(shutdown_);
  // The confirmation gets the same Shutdown as quit_app, so a confirmed quit and a direct one run
  // the same steps and share one quitting flag.
  quit_confirm_ = std::make_shared<dialogs::QuitConfirm>(
      c.root, shutdown_, [cp](const std::string& d, int ms) { cp->flash_topmost_then_restore(d, ms); },
      &c.confirming.v);
  // The drawing takes over the root's queue of risky-file warnings.
  risky_ = dialogs::attach_risky_queue(drawing_parts(c));
}

// Releasing the last owner of shutdown_ makes the weak reference in NewestShutdown expire. If a
// redraw has already set a newer shutdown there, that one is unaffected.
DesktopActions::~DesktopActions() = default;

// ---- settings and quit

void DesktopActions::settings_dialog() {
  dialogs::SettingsDeps d;
  d.rebuild = rebuild_of_root();
  d.autostart_enabled = [] { return platform::autostart_enabled(); };
  d.autostart_set = [](bool on) { return platform::autostart_set(on); };
  (void)dialogs::settings_dialog(c_.root, std::move(d));
}

void DesktopActions::pick_lang(const std::string& code) {
  dialogs::LangDeps d;
  d.root = c_.root;
  d.rebuild = rebuild_of_root();
  dialogs::pick_lang(code, std::move(d));
}

void DesktopActions::quit_app() { shutdown_->quit_app(); }
void DesktopActions::confirm_quit() { quit_confirm_->confirm_quit(); }

// ---- history and target phones
// The dialogs are children of the root, so a redraw destroys them with the drawing; their
// callbacks reach the window through the drawing in force, never through one that may be gone.

void DesktopActions::dev_picker() {
  dialogs::PickerHost host;
  host.root = c_.root;
  host.set_flash = [](const std::string& text, std::string_view color) {
    if (auto* cur = window::drawing_in_force()) cur->view().set_flash(*cur, text, color);
  };
  host.update_dev_label = [] {
    if (auto* cur = window::drawing_in_force()) cur->update_dev_label();
  };
  (void)dialogs::dev_picker(host);
}

void DesktopActions::open_history(const std::string& kind) {
  dialogs::HistoryHost host;
  // The message hook keeps its own copy of the path and so never reads c_. If the history window
  // has closed by the time the export reports, the message falls back to the root.
  const std::string root = c_.root;
  host.root = root;
  // The export's message belongs to the history window that asked: over it, above it.
  host.msg_win = [root](const std::string& parent, const std::string& title, const std::string& body) {
    (void)dialogs::msg_win(toolkit::exists(parent) ? parent : root, title, body);
  };
  (void)dialogs::open_history(host, kind);
}

// ---- preview and risky files

void DesktopActions::check_risky(const Json& inc) { risky_->check_risky(inc); }
void DesktopActions::preview_item(Json it) { dialogs::preview_item(drawing_parts(c_), std::move(it)); }

// ---- Bluetooth

void DesktopActions::bt_menu() { dialogs::bt_menu(bluetooth_parts(c_)); }

// ---- update and about

void DesktopActions::about_dialog() {
  // The computer's name is fixed once the backend is loaded and read without a lock.
  dialogs::about_dialog({c_.root, update_.app_version, update_.app_build, runtime::run().PC_NAME});
}
void DesktopActions::check_update() {
  dialogs::UpdateDrawing d;
  d.root = c_.root;
  // The label's path is copied now and identifies the drawing that started the check; hold_status
  // compares against it later.
  d.status_label = c_.status.stat_lbl;
  // True for any drawing in force, not just this one, unlike the Bluetooth parts' current. An
  // update check may therefore carry on across a redraw.
  d.in_force = [] { return window::drawing_in_force() != nullptr; };
  d.hold_status = [](const std::string& label, const std::string& text, double until) {
    // The note is written only if the drawing in force still uses the label the check started
    // with. With a different label, or no drawing, the text is dropped.
    if (auto* cur = window::drawing_in_force(); cur && cur->status.stat_lbl == label) {
      cur->status.stat_note.text = text;
      cur->status.stat_note.until = until;
    }
  };
  // The update's hand-off ends the program through the shutdown of the run's newest drawing.
  d.quit_app = [newest = newest_] { newest->quit_app(); };
  dialogs::check_update(dialogs::update_env(d, update_));
}

// ---- the start-up

bool DesktopActions::_reveal_take() { return reveal_event().exchange(false); }

std::shared_ptr<window::TrayIcon> DesktopActions::make_tray(const std::string& tooltip, std::function<void()> on_open,
                                                            std::function<void()> on_quit) {
  return app::make_tray(tooltip, std::move(on_open), std::move(on_quit));
}

bool DesktopActions::tray_docked() { return app::tray_docked(c_.tray.get()); }
void DesktopActions::drawing_built() { start_up_built(c_); }

std::function<std::unique_ptr<window::WindowActions>(window::WindowContext& c)> desktop_actions_maker() {
  // Both captures are made once per maker. An in-place redraw reuses the host and so this maker,
  // which lets all its drawings share one NewestShutdown; a new build_window calls for a new maker
  // and starts with an empty one.
  return [s = update_settings(), newest = std::make_shared<NewestShutdown>()](
             window::WindowContext& c) -> std::unique_ptr<window::WindowActions> {
    return std::make_unique<DesktopActions>(c, s, newest);
  };
}

}  // namespace meridoka::app
