// Routes that work without a session (health, hello, goodbye, the pairing form), the gates that.
#include "backend/api/open_routes.h"

#include <filesystem>
#include <string>

#include "backend/api/route_util.h"
#include "backend/api/session.h"
#include "backend/http/exchange.h"
#include "backend/pages/pages.h"
#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/runtime/runtime.h"
#include "backend/store/prefs.h"
#include "backend/transfer/pair_form.h"
#include "backend/transfer/peer.h"
#include "backend/transfer/upload.h"
#include "base/device_id.h"
#include "base/json_file.h"
#include "base/unicode.h"

namespace meridoka::api {

namespace fs = std::filesystem;

namespace {

// A goodbye counts only from the phone it names (its own session acts as that device) or from
// the PC; any other one changes nothing.
bool own_goodbye(const http::Exchange& a) {
  const transfer::Caller me = transfer::_caller(a);
  const std::string named = base::normalise_did(a.q1("bye"));
  if (!me.pc && (me.did.empty() || me.did != named)) return false;
  return phones::drop_device(named, a.peer_ip());
}

// The refusal of an unpaired request: 401 with msg; `id_held` true when the id it named is held
// by a key it did not bring (its page then pairs as a new phone).
void unpaired(http::Exchange& a, std::string_view msg) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = std::string(msg);
  if (a.gate_notes().id_held) r["id_held"] = true;
  a._json(r, 401);
}

}  // namespace

bool r_bye_get(http::Exchange& a) {
  Json r = Json::object();
  r["ok"] = own_goodbye(a);
  a._json(r);
  return true;
}

bool r_health(http::Exchange& a) {
  Json r = Json::object();
  r["ok"] = true;
  r["name"] = "MERIDOKA";
  a._json(r);
  return true;
}

bool r_hello(http::Exchange& a) {
  std::string host = a.header("Host");
  std::string ip = host.substr(0, host.find(':'));
  if (ip.empty()) ip = runtime::run().LAN_IP;
  Json r = Json::object();
  r["ok"] = true;
  r["app"] = "MERIDOKA";
  r["ver"] = 4;
  r["instance"] = runtime::run().INSTANCE;
  r["name"] = runtime::run().PC_NAME;
  r["host"] = runtime::run().PC_NAME;
  r["port"] = runtime::run().PORT.load();
  if (phones::pair_ok(a.q1("t"))) {
    r["ip"] = ip;
    r["machine"] = runtime::machine_id();
    r["url"] = "http://" + ip + ":" + std::to_string(runtime::run().PORT.load()) + "/s/" + phones::PAIR;
  }
  a._json(r);
  return true;
}

// The links of the sending module answer a notice while that module is off.
bool gate_send_off(http::Exchange& a) {
  static constexpr std::array<std::string_view, 6> GATED = {"/f/", "/d/", "/q/", "/x/", "/zip/", "/wxd/"};
  bool gated = false;
  for (auto p : GATED) gated = gated || starts_with(a.path(), p);
  if (!gated || store::mod_enabled("send")) return false;
  a._send(403, pages::_mod_off_html("send"), HTML);
  return true;
}

// Every path below this row needs a paired request.
bool gate_session(http::Exchange& a) {
  if (api::_authed(a)) return false;
  unpaired(a, "未配对");
  return true;
}

bool r_not_found(http::Exchange& a) {
  a._err(404, "not found");
  return true;
}

bool r_bye_post(http::Exchange& a) {
  Json r = Json::object();
  r["ok"] = own_goodbye(a);
  a.refuse_body();  // a goodbye carries nothing in its body: one is never read
  a._json(r);
  return true;
}

bool r_pair(http::Exchange& a) {
  transfer::_pair_form(a);
  return true;
}

bool gate_post_session(http::Exchange& a) {
  if (api::_authed(a)) return false;
  transfer::drain(a);
  unpaired(a, "未配对，请重新扫码");
  return true;
}

bool r_not_found_drained(http::Exchange& a) {
  // Only a paired phone's body is read away (a PUT reaches this row without a gate).
  if (!a.paired()) (void)api::_authed(a);
  transfer::drain(a);
  a._err(404, "not found");
  return true;
}

bool gate_delete_session(http::Exchange& a) {
  if (api::_authed(a)) return false;
  transfer::drain(a);
  a._err(401, "未配对");
  return true;
}

}  // namespace meridoka::api
