/*
 * Connects the update window to the drawing of the main window that opens it. update_env copies
 * the fixed settings and wraps the drawing's functions as the window's callbacks for messages,
 * status text and shutdown. The JSON pair carries a check result as flat fields, written and read
 * under the same six keys.
 */
#include "desktop/dialogs/update_ops.h"

#include "backend/app/load.h"
#include "backend/runtime/runtime.h"
#include "base/clock.h"
#include "base/record.h"
#include "desktop/dialogs/message.h"
#include "desktop/dialogs/update_window.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::dialogs {

namespace {

using base::text_of;

}  // namespace

UpdateWindowEnv update_env(const UpdateDrawing& d, const UpdateSettings& s) {
  UpdateWindowEnv e;
  e.root = d.root;
  e.status_label = d.status_label;
  e.app_version = s.app_version;
  e.app_build = s.app_build;
  e.frozen = s.frozen;
  e.update_url = s.update_url;
  e.page_url = s.page_url;
  // in_force and root are captured by value, as a result can arrive after d is gone. in_force is
  // called without a test for empty, so the drawing must supply it.
  e.msg_win = [in_force = d.in_force, root = d.root](const std::string& title, const std::string& body,
                                                      std::vector<ExtraButton> extra) {
    if (!in_force()) return;
    std::vector<MsgAction> acts;
    for (auto& [label, cmd] : extra) acts.push_back({label, std::move(cmd)});
    (void)msg_win(root, title, body, std::move(acts));
  };
  e.quit_app = d.quit_app;
  const std::string label = d.status_label;
  // A text holds the row until 60 seconds from now, while an empty text passes 0.0 and lets it go.
  e.set_status = [label, hold = d.hold_status](const std::string& text) {
    // The refresh pass leaves the status row alone while the check runs.
    if (hold) hold(label, text, text.empty() ? 0.0 : base::now() + 60.0);
    if (label.empty() || !toolkit::exists(label)) return;
    try {
      toolkit::configure(label, {{"text", text}, {"fg", toolkit::MUTED}});
    } catch (...) {
      // The label went with its window between the check and the change: nothing to show.
    }
  };
  return e;
}

Json result_to_json(const UpdateCheckResult& r) {
  Json j = Json::object();
  // An absent version is written as null; result_from_json accepts only a string here, so it stays
  // absent on the way back.
  j["new"] = r.new_version ? Json(*r.new_version) : Json(nullptr);
  j["url"] = r.url;
  j["err"] = r.err;
  j["sha256"] = r.offer.sha256;
  j["size"] = r.offer.size;
  j["sig"] = r.offer.sig;
  return j;
}

UpdateCheckResult result_from_json(const Json& j) {
  UpdateCheckResult r;
  if (!j.is_object()) return r;
  if (auto f = j.find("new"); f != j.end() && f->is_string()) r.new_version = f->get<std::string>();
  r.url = text_of(j, "url");
  r.err = text_of(j, "err");
  r.offer.sha256 = text_of(j, "sha256");
  r.offer.size = text_of(j, "size");
  r.offer.sig = text_of(j, "sig");
  return r;
}

}  // namespace meridoka::dialogs
