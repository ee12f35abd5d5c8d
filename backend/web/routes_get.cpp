// The GET route table, tested in order; the first row that answers ends the dispatch.
// Rows are route functions over the handler: a gate returns false to let the request go on.
#include "backend/web/routes_get.h"

#include <array>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/store/prefs.h"
#include "backend/transfer/upload.h"
#include "backend/web/app_state.h"
#include "backend/web/handler.h"
#include "backend/web/lan.h"
#include "backend/web/routes.h"
#include "backend/web/settings.h"

namespace meridoka::web {

namespace {

bool r_health(App& a) {
  Json r = Json::object();
  r["ok"] = true;
  r["name"] = "MERIDOKA";
  a._json(r);
  return true;
}

bool r_hello(App& a) {
  std::string host = a.header("Host");
  std::string ip = host.substr(0, host.find(':'));
  if (ip.empty()) ip = LAN_IP;
  Json r = Json::object();
  r["ok"] = true;
  r["app"] = "MERIDOKA";
  r["ver"] = 4;
  r["instance"] = INSTANCE;
  r["name"] = PC_NAME;
  r["host"] = PC_NAME;
  r["port"] = PORT.load();
  if (phones::pair_ok(a.q1("t"))) {
    r["ip"] = ip;
    r["machine"] = machine_id();
    r["url"] = "http://" + ip + ":" + std::to_string(PORT.load()) + "/s/" + phones::PAIR;
  }
  a._json(r);
  return true;
}

bool r_bye(App& a) {
  Json r = Json::object();
  r["ok"] = phones::drop_device(a.q1("bye"), a.peer_ip());
  a._json(r);
  return true;
}

// Every path below this row needs a paired request.
bool gate_session(App& a) {
  if (a._authed()) return false;
  a._err(401, "未配对");
  return true;
}

bool r_not_found(App& a) {
  a._err(404, "not found");
  return true;
}

// The resume probe of an upload, while receiving from phones is switched on.
bool r_upload_probe(App& a) {
  if (!store::mod_enabled("recv")) {
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = "电脑端已关闭「来自手机」";
    r["mod"] = "recv";
    a._json(r, 403);
    return true;
  }
  transfer::_upload_probe(a, a.query());
  return true;
}

// Rows not built yet fall through to the session gate and the final 404.
const std::array GET_ROUTES{
    Route{Match::exact, "/health", {}, r_health},
    Route{Match::exact, "/api/hello", {}, r_hello},
    Route{Match::exact, "/api/bye", {}, r_bye},
    // the send module's off gate ("/f/", "/d/", "/q/", "/x/", "/zip/", "/wxd/")
    // "/s/", "/g/", "/x/" scan links; "/q/"; "/zip/"; "/wxd/"; "/ios", "/ios.html"; "/jsqr.js";
    // "/ca.pem"; "/qr.png"; "/qr/...png"; "/", "/index.html"
    Route{Match::always, {}, {}, gate_session},
    Route{Match::exact, "/api/upload", {}, r_upload_probe},
    // "/api/upload", "/api/dupcheck", "/api/info", "/api/sha/", "/api/newver", "/api/list",
    // "/f/", "/d/", "/favicon.ico"
    Route{Match::always, {}, {}, r_not_found},
};

}  // namespace

void _do_GET(App& app) { dispatch_routes(app, GET_ROUTES); }

}  // namespace meridoka::web
