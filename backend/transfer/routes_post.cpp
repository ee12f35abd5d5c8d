// The POST, PUT and DELETE route tables, tested in order; the first row that answers ends the
// dispatch. "/api/bye" and "/pair" work without a session; every other POST path needs one,
// so a path without a route answers 401 rather than 404 to an unpaired phone.
#include "backend/transfer/routes_post.h"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/devnames.h"
#include "backend/store/folders.h"
#include "backend/store/prefs.h"
#include "backend/transfer/bluetooth_routes.h"
#include "backend/transfer/items.h"
#include "backend/transfer/pair_form.h"
#include "backend/transfer/text.h"
#include "backend/transfer/upload.h"
#include "backend/http/exchange.h"
#include "backend/http/routes.h"
#include "base/unicode.h"
#include "platform/bluetooth.h"
#include "platform/shell.h"
#include "backend/transfer/peer.h"
#include "backend/api/session.h"

namespace meridoka::transfer {

using http::Exchange;
using http::Match;
using http::Route;

namespace {

// Body first, answer second, as in the other handlers here that refuse a request unread: on a
// kept-alive connection, body bytes left behind would be taken for the start of the next request.
bool r_not_found(http::Exchange& a) {
  drain(a);
  a._err(404, "not found");
  return true;
}

// Writes only the answer, so the caller drains the body first. `mod` repeats the name tested with
// mod_enabled, which spares a client from reading the message text.
void answer_recv_off(http::Exchange& a) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = "电脑端已关闭「来自手机」";
  r["mod"] = "recv";
  a._json(r, 403);
}

// ---- POST ---------------------------------------------------------------------------------

bool r_bye(http::Exchange& a) {
  Json r = Json::object();
  // A drop that fails is answered with the same default status as one that works; only `ok` tells
  // them apart.
  r["ok"] = phones::drop_device(a.q1("bye"), a.peer_ip());
  drain(a);
  a._json(r);
  return true;
}

bool r_pair(http::Exchange& a) {
  _pair_form(a);
  return true;
}

// False writes nothing and lets the dispatch go on to the rows below; true means the 401 is out
// and ends it. The r_ handlers after this row do not test the session themselves, so they must
// stay below it.
bool gate_post_session(http::Exchange& a) {
  if (api::_authed(a)) return false;
  drain(a);
  a._err(401, "未配对，请重新扫码");
  return true;
}

bool r_devname(http::Exchange& a) {
  Json body = json_body(a);
  // The body's id wins. When `d` is missing, not a string or blank once stripped, `did` stays
  // empty and the query's id is used. Lower-casing comes before the cut, so the 32 code points are
  // counted on the final form.
  std::string did;
  if (auto it = body.find("d"); it != body.end() && it->is_string())
    did = base::prefix_code_points(base::lower(base::strip(it->get<std::string>())), 32);
  if (did.empty()) did = transfer::_dev_of_query(a.target());
  // A missing or non-string name goes on as "", which leaves the decision to claim_devname.
  Json name = "";
  if (auto it = body.find("name"); it != body.end() && it->is_string()) name = *it;
  auto [ok, value] = phones::claim_devname(did, name);
  Json r = Json::object();
  if (ok) {
    r["ok"] = true;
    r["name"] = value;
    a._json(r);
    return true;
  }
  // On failure `value` holds a reason, not a name. Reasons other than "dup" and "bad_id" are
  // folded into "bad_name", so a client meets three codes at most: "dup" with 409, the other two
  // with 400.
  std::string code = (value == "dup" || value == "bad_id") ? value : "bad_name";
  r["ok"] = false;
  r["error"] = code;
  if (code == "dup")
    r["message"] = "这个名字已经有别的手机在用了，换一个吧";
  else if (code == "bad_id")
    r["message"] = "设备标识无效，请重新扫码";
  else
    r["message"] = "名字太短或电脑端认不出来（例如「小明的手机」）";
  a._json(r, code == "dup" ? 409 : 400);
  return true;
}

// Shared by POST and PUT, each of which has checked the session by now. The switch is tested
// before _upload is called, so a refused file is drained and never reaches it.
bool r_post_upload(http::Exchange& a) {
  if (!store::mod_enabled("recv")) {
    drain(a);
    answer_recv_off(a);
    return true;
  }
  _upload(a, a.query());
  return true;
}

// The body is parsed only once the switch is known to be on; a refused text is drained instead.
bool r_text(http::Exchange& a) {
  if (!store::mod_enabled("text")) {
    Json r = Json::object();
    r["ok"] = false;
    r["error"] = "电脑端已关闭「文字传送」";
    r["mod"] = "text";
    drain(a);
    a._json(r, 403);
    return true;
  }
  _text(a, json_body(a));
  return true;
}

// A route row for a command that always answers.
template <void (*Command)(http::Exchange&)>
bool answers(http::Exchange& a) {
  // The command is a template argument, so each instance is a plain function of the type a row
  // holds. Its void result says nothing to the dispatch, hence the fixed true.
  Command(a);
  return true;
}

// Opens a folder of received files in the PC's file manager, whoever asks.
bool r_open(http::Exchange& a) {
  Json body = json_body(a);
  // "received" (or no target) is the received folder; any other target the first Bluetooth
  // receive folder, or the received folder when the PC has none.
  std::filesystem::path folder = store::RECV;
  auto target = body.find("target");
  bool received = target == body.end() || (target->is_string() && target->get<std::string>() == "received");
  if (!received) {
    auto dirs = platform::bluetooth_dirs();
    if (!dirs.empty()) folder = dirs.front();
  }
  platform::open_folder(folder);
  Json r = Json::object();
  r["ok"] = true;
  r["path"] = folder.string();
  a._json(r);
  return true;
}

// This row and the next share _bluetooth and differ only in the word passed.
bool r_bt_receive(http::Exchange& a) {
  _bluetooth(a, "receive");
  return true;
}

bool r_bt_send(http::Exchange& a) {
  _bluetooth(a, "send");
  return true;
}

bool r_bt_import(http::Exchange& a) {
  _bluetooth_import(a);
  return true;
}

// Order matters. A paired POST to "/api/text" passes the gate, which returns false, and ends at
// r_text. The closing row matches whatever is left and returns true, so a row added after it would
// never run.
const std::array POST_ROUTES{
    Route{Match::exact, "/api/bye", {}, r_bye},
    Route{Match::exact, "/pair", {}, r_pair},
    Route{Match::always, {}, {}, gate_post_session},
    Route{Match::exact, "/api/devname", {}, r_devname},
    Route{Match::exact, "/api/upload", {}, r_post_upload},
    Route{Match::exact, "/api/text", {}, r_text},
    Route{Match::one_of, "/api/recall", "/api/recall/", answers<_recall>},
    Route{Match::one_of, "/api/delete", "/api/delete/", answers<_delete>},
    Route{Match::one_of, "/api/mark", "/api/mark/", answers<_mark>},
    Route{Match::one_of, "/api/dismiss", "/api/dismiss/", answers<_dismiss>},
    Route{Match::exact, "/api/open", {}, r_open},
    Route{Match::exact, "/api/bluetooth/receive", {}, r_bt_receive},
    Route{Match::exact, "/api/bluetooth/send", {}, r_bt_send},
    Route{Match::exact, "/api/bluetooth/import", {}, r_bt_import},
    Route{Match::always, {}, {}, r_not_found},
};

// ---- PUT ----------------------------------------------------------------------------------

bool r_put_upload(http::Exchange& a) {
  // The PUT table has no gate row, so the session is tested here. An unpaired phone therefore gets
  // 401 for "/api/upload" but 404 for another PUT path, where POST would say 401.
  if (!api::_authed(a)) {
    drain(a);
    a._err(401, "未配对，请重新扫码");
    return true;
  }
  return r_post_upload(a);
}

bool r_put_not_found(http::Exchange& a) {
  drain(a);
  a._err(404, "not found");
  return true;
}

const std::array PUT_ROUTES{
    Route{Match::exact, "/api/upload", {}, r_put_upload},
    Route{Match::always, {}, {}, r_put_not_found},
};

// ---- DELETE -------------------------------------------------------------------------------

bool gate_delete_session(http::Exchange& a) {
  if (api::_authed(a)) return false;
  drain(a);
  a._err(401, "未配对");
  return true;
}

// Takes every path that passes the gate, so this table needs no 404 row of its own;
// _delete_by_path works from the path, and the body is drained unread.
bool r_delete_item(http::Exchange& a) {
  drain(a);
  _delete_by_path(a);
  return true;
}

const std::array DELETE_ROUTES{
    Route{Match::always, {}, {}, gate_delete_session},
    Route{Match::always, {}, {}, r_delete_item},
};

}  // namespace

// Each of the three tables ends in a row that matches always and returns true, so no request
// leaves the dispatch without a handler.
void _do_POST(http::Exchange& app) { http::dispatch_routes(app, POST_ROUTES); }
void _do_PUT(http::Exchange& app) { http::dispatch_routes(app, PUT_ROUTES); }
void _do_DELETE(http::Exchange& app) { http::dispatch_routes(app, DELETE_ROUTES); }

}  // namespace meridoka::transfer
