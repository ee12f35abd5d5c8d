// The dialogs' slots of the window context (see fill.h).
#include "desktop/dialogs/fill.h"

#include <memory>

#include "backend/app/instance_lock.h"
#include "backend/app/listeners.h"
#include "backend/store/state_flush.h"
#include "desktop/dialogs/lang_switch.h"
#include "desktop/dialogs/message.h"
#include "desktop/dialogs/quit.h"
#include "desktop/dialogs/settings.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/edge_tab.h"
#include "desktop/window/hooks.h"

namespace meridoka::dialogs {

namespace {

// The slot is looked up when the returned function runs, not when it is made, so a dialog that
// stays open calls whatever rebuild the root holds by then. An empty slot throws, so the call
// never passes silently for a rebuild that was done.
std::function<void()> rebuild_of_root() {
  return [] {
    auto& rb = window::root_attrs()._qw_rebuild;
    if (!rb) throw std::runtime_error("the root has no _qw_rebuild");
    rb();
  };
}

}  // namespace

// Most closures below keep the address of c, not a copy, so c must stay in place and outlive every
// slot that uses cp.
void fill_window_ops(window::WindowContext& c) {
  window::WindowContext* cp = &c;
  c._msg_win.fn = [cp](const std::string& title, const std::string& body, const window::ExtraButtons& extra) {
    std::vector<MsgAction> acts;
    for (const auto& [label, cmd] : extra) acts.push_back({label, cmd});
    (void)msg_win(cp->root, title, body, std::move(acts));
  };
  c.settings_dialog = [cp] {
    SettingsDeps d;
    d.rebuild = rebuild_of_root();
    d.autostart_enabled = [cp] { return cp->autostart_enabled(); };
    d.autostart_set = [cp](bool on) { return cp->autostart_set(on); };
    (void)settings_dialog(cp->root, std::move(d));
  };
  c.pick_lang = [cp](const std::string& code) {
    LangDeps d;
    d.root = cp->root;
    d.rebuild = rebuild_of_root();
    pick_lang(code, std::move(d));
  };

  // Nothing is shut down here: the steps are closures handed to Shutdown. The edge tab's step
  // copies the root's path and so does not read the context.
  ShutdownSteps st;
  st.root = c.root;
  st.edge_tab_destroy = [root = c.root] { window::edge_tab_destroy(root); };
  st.revoke_drop = [cp] { cp->drop_revoke(); };
  st.set_window_alive = [](bool v) { app::set_window_alive(v); };
  // The tray is tested when the step runs, since the context may have none.
  st.tray_stop = [cp] {
    if (cp->tray) cp->tray->stop();
  };
  st.listeners_stop = [cp] {
    if (cp->srv.shutdown) cp->srv.shutdown();
    if (cp->srv.server_close) cp->srv.server_close();
  };
  st.connections_grace = [](double s) { (void)app::wait_connections(s); };
  st.state_flush = [] { store::flush_state(); };
  // Shared ownership makes the lambda copyable, as std::function requires, and lets all copies of
  // the slot act on one Shutdown and one quitting flag.
  auto shutdown = std::make_shared<Shutdown>(std::move(st), &c.quitting.v);
  c.quit_app = [shutdown] { shutdown->quit_app(); };
  // Quitting goes through the c.quit_app slot at the moment of the call, so a slot replaced later
  // is honoured.
  auto qc = std::make_shared<QuitConfirm>(
      c.root, [cp] { return cp->quitting.v; }, [cp] { cp->quit_app(); },
      [cp](const std::string& d, int ms) { cp->flash_topmost_then_restore(d, ms); }, &c.confirming.v);
  c.confirm_quit = [qc] { qc->confirm_quit(); };
}

}  // namespace meridoka::dialogs
