// Files from phones.
#include "backend/api/upload_routes.h"

#include <filesystem>
#include <string>

#include "backend/api/session.h"
#include "backend/http/exchange.h"
#include "backend/store/prefs.h"
#include "backend/store/recv_names.h"
#include "backend/store/state.h"
#include "backend/transfer/upload.h"
#include "base/text.h"

namespace meridoka::api {

namespace fs = std::filesystem;

namespace {

// True means the refusal has been sent and the caller must stop; false means nothing was answered
// yet.
bool recv_off(http::Exchange& a) {
  if (store::mod_enabled("recv")) return false;
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = "电脑端已关闭「来自手机」";
  r["mod"] = "recv";
  a._json(r, 403);
  return true;
}

// The same answer as recv_off without its test, for r_post_upload, which must drain the body
// between the two. Keep both texts alike.
void answer_recv_off(http::Exchange& a) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = "电脑端已关闭「来自手机」";
  r["mod"] = "recv";
  a._json(r, 403);
}

}  // namespace

bool r_upload_probe(http::Exchange& a) {
  if (recv_off(a)) return true;
  transfer::_upload_probe(a);
  return true;
}

bool r_dupcheck(http::Exchange& a) {
  if (recv_off(a)) return true;
  std::string raw_name = a.q1("name");
  std::string name = store::safe_name(raw_name.empty() ? std::string("unnamed.bin") : raw_name);
  std::string rel = store::safe_rel(a.q1("rel"));
  std::string cat = a.q1("cat");
  // A missing cat counts as "0". Case does not matter: "YES" becomes "yes" and is taken as true,
  // while "on" is false.
  cat = base::ascii_lower(cat.empty() ? std::string("0") : cat);
  const bool want_cat = cat == "1" || cat == "true" || cat == "yes";
  Json res = store::dupcheck_recv(name, rel, want_cat);
  std::string stored = res.is_object() ? store::text_member(res, "stored") : std::string();
  Json r = Json::object();
  r["ok"] = true;
  r["dup"] = res.is_object() && res.contains("dup") && store::truthy(res["dup"]);
  // Only the last path part is reported: "a/b.jpg" gives "b.jpg", a name without a slash stays
  // whole, and an empty one stays empty.
  r["final_name"] = stored.substr(stored.rfind('/') == std::string::npos ? 0 : stored.rfind('/') + 1);
  a._json(r);
  return true;
}

bool r_post_upload(http::Exchange& a) {
  // A file's body may come as slowly as the phone's network carries it: only a read that waits
  // too long for its next byte cuts it.
  a.set_body_pace(0, 0);
  if (!store::mod_enabled("recv")) {
    // The body is drained before the 403, since bytes left unread on a kept connection would stand
    // where the next request is expected.
    transfer::drain(a);
    answer_recv_off(a);
    return true;
  }
  transfer::_upload(a);
  return true;
}

bool r_put_upload(http::Exchange& a) {
  // The PUT table has no gate row, so this is the only session check before the shared upload
  // path.
  if (!api::_authed(a)) {
    transfer::drain(a);
    a._err(401, "未配对，请重新扫码");
    return true;
  }
  return r_post_upload(a);
}

}  // namespace meridoka::api
