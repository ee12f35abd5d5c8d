// The phone interface: its method entries (the GET, POST, PUT and DELETE route tables) and the
// connection handler its listeners serve every connection with.
#pragma once

#include "backend/http/connection.h"
#include "backend/http/listener.h"

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

// The route tables, one entry per method.
void _do_GET(http::Exchange& ex);
void _do_POST(http::Exchange& ex);
void _do_PUT(http::Exchange& ex);
void _do_DELETE(http::Exchange& ex);

// GET, POST, PUT and DELETE to their route tables.
const http::Methods& phone_methods();
// Serves a connection with phone_methods().
http::ConnHandler phone_handler();

}  // namespace meridoka::api
