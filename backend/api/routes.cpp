// The four route tables of the phone interface side by side, each tested in order; the first
// row whose path test matches and whose function answers ends the dispatch (a gate returns
// false to let the request go on). "/api/bye" and "/pair" work without a session; every other
// POST path needs one, so a path without a route answers 401 rather than 404 to an unpaired
// phone.
#include "backend/api/routes.h"

#include <array>

#include "backend/api/file_routes.h"
#include "backend/api/item_routes.h"
#include "backend/api/open_routes.h"
#include "backend/api/page_routes.h"
#include "backend/api/route_util.h"
#include "backend/api/scan_routes.h"
#include "backend/api/upload_routes.h"
#include "backend/http/exchange.h"
#include "backend/http/routes.h"
#include "backend/transfer/items.h"

namespace meridoka::api {

namespace {

using http::Match;
using http::Route;

// Rows above gate_session are reached before its check, so moving a row across it changes who may
// ask for that path. r_file_qr_link stands above it and calls _authed itself, because it answers a
// refusal in its own words. The prefixes "/q/" and "/qr/" do not collide: "/qr/ab.png" has "r"
// where "/q/" wants a slash, so it goes on to the prefix_suffix row.
const std::array GET_ROUTES{
    Route{Match::exact, "/health", {}, r_health},
    Route{Match::exact, "/api/hello", {}, r_hello},
    Route{Match::exact, "/api/bye", {}, r_bye_get},
    Route{Match::always, {}, {}, gate_send_off},
    Route{Match::prefix, "/s/", {}, r_scan_pair},
    Route{Match::prefix, "/g/", {}, r_scan_grab},
    Route{Match::prefix, "/x/", {}, r_scan_receive},
    Route{Match::prefix, "/q/", {}, r_file_qr_link},
    Route{Match::prefix, "/zip/", {}, r_zip},
    Route{Match::prefix, "/wxd/", {}, r_wxd},
    Route{Match::one_of, "/ios", "/ios.html", r_ios},
    Route{Match::exact, "/jsqr.js", {}, r_jsqr},
    Route{Match::exact, "/ca.pem", {}, r_ca},
    Route{Match::exact, "/qr.png", {}, r_qr_pair},
    Route{Match::prefix_suffix, "/qr/", ".png", r_qr_file},
    Route{Match::one_of, "/", "/index.html", r_index},
    Route{Match::always, {}, {}, gate_session},
    Route{Match::exact, "/api/upload", {}, r_upload_probe},
    Route{Match::exact, "/api/dupcheck", {}, r_dupcheck},
    Route{Match::exact, "/api/info", {}, r_info},
    Route{Match::prefix, "/api/sha/", {}, r_sha},
    Route{Match::exact, "/api/newver", {}, r_newver},
    Route{Match::exact, "/api/list", {}, r_list},
    Route{Match::prefix, "/f/", {}, r_file_show},
    Route{Match::prefix, "/d/", {}, r_file_download},
    Route{Match::exact, "/favicon.ico", {}, r_favicon},
    Route{Match::always, {}, {}, r_not_found},
};

// Handlers below the gate rely on it: r_post_upload, for one, tests no session of its own. The
// transfer commands return nothing, so answers<> wraps them to report the request as handled;
// without that they would not fit a row.
const std::array POST_ROUTES{
    Route{Match::exact, "/api/bye", {}, r_bye_post},
    Route{Match::exact, "/pair", {}, r_pair},
    Route{Match::always, {}, {}, gate_post_session},
    Route{Match::exact, "/api/devname", {}, r_devname},
    Route{Match::exact, "/api/upload", {}, r_post_upload},
    Route{Match::exact, "/api/text", {}, r_text},
    Route{Match::one_of, "/api/recall", "/api/recall/", answers<transfer::_recall>},
    Route{Match::one_of, "/api/delete", "/api/delete/", answers<transfer::_delete>},
    Route{Match::one_of, "/api/mark", "/api/mark/", answers<transfer::_mark>},
    Route{Match::one_of, "/api/dismiss", "/api/dismiss/", answers<transfer::_dismiss>},
    Route{Match::exact, "/api/open", {}, r_open},
    Route{Match::exact, "/api/bluetooth/receive", {}, r_bt_receive},
    Route{Match::exact, "/api/bluetooth/send", {}, r_bt_send},
    Route{Match::exact, "/api/bluetooth/import", {}, r_bt_import},
    Route{Match::always, {}, {}, r_not_found_drained},
};

// No gate stands here, so r_put_upload checks the session itself, and a PUT row added to this
// table must do the same.
const std::array PUT_ROUTES{
    Route{Match::exact, "/api/upload", {}, r_put_upload},
    Route{Match::always, {}, {}, r_not_found_drained},
};

// The second row takes whatever path the gate lets through, so r_delete_item has to judge the path
// itself. No row follows to answer if it returns false.
const std::array DELETE_ROUTES{
    Route{Match::always, {}, {}, gate_delete_session},
    Route{Match::always, {}, {}, r_delete_item},
};

}  // namespace

void _do_GET(http::Exchange& ex) { http::dispatch_routes(ex, GET_ROUTES); }
void _do_POST(http::Exchange& ex) { http::dispatch_routes(ex, POST_ROUTES); }
void _do_PUT(http::Exchange& ex) { http::dispatch_routes(ex, PUT_ROUTES); }
void _do_DELETE(http::Exchange& ex) { http::dispatch_routes(ex, DELETE_ROUTES); }

const http::Methods& phone_methods() {
  // Filled by position: the four entries share one type, so two swapped ones would still compile
  // and send requests to the wrong table. The static is built once, on the first call, and the
  // reference stays good for later connections.
  static const http::Methods m{_do_GET, _do_POST, _do_PUT, _do_DELETE};
  return m;
}

http::ConnHandler phone_handler() {
  // The lambda captures nothing, so the handler may outlive this call.
  return [](http::Conn& c, const std::string& ip, int port) { http::serve_connection(c, ip, port, phone_methods()); };
}

}  // namespace meridoka::api
