// The POST, PUT and DELETE route tables, tested in order; the first row that answers ends the
// dispatch. A path no row takes is answered 404 "not found".
#include "backend/transfer/routes_post.h"

#include <array>

#include "backend/web/handler.h"
#include "backend/web/routes.h"

namespace meridoka::transfer {

using web::App;
using web::Match;
using web::Route;

namespace {

bool r_not_found(App& a) {
  a._err(404, "not found");
  return true;
}

// A PUT that no route takes: its body is read away first (a declared body over 64 MiB is not
// waited for; the connection then closes after the answer).
bool r_put_not_found(App& a) {
  a._drain_req(std::int64_t(64) << 20);
  a._err(404, "not found");
  return true;
}

bool gate_delete_session(App& a) {
  if (a._authed()) return false;
  a._err(401, "未配对");
  return true;
}

const std::array POST_ROUTES{
    // "/pair", "/api/..." command routes
    Route{Match::always, {}, {}, r_not_found},
};

const std::array PUT_ROUTES{
    // "/api/upload"
    Route{Match::always, {}, {}, r_put_not_found},
};

const std::array DELETE_ROUTES{
    Route{Match::always, {}, {}, gate_delete_session},
    // removal of a listed item by the last path segment
    Route{Match::always, {}, {}, r_not_found},
};

}  // namespace

void _do_POST(App& app) { web::dispatch_routes(app, POST_ROUTES); }
void _do_PUT(App& app) { web::dispatch_routes(app, PUT_ROUTES); }
void _do_DELETE(App& app) { web::dispatch_routes(app, DELETE_ROUTES); }

}  // namespace meridoka::transfer
