// The phone interface's method entries and connection handler.
#include "backend/api/routes.h"

#include "backend/transfer/routes_post.h"
#include "backend/web/routes_get.h"
#include "backend/http/connection.h"

namespace meridoka::api {

const http::Methods& phone_methods() {
  static const http::Methods m{web::_do_GET, transfer::_do_POST, transfer::_do_PUT, transfer::_do_DELETE};
  return m;
}

http::ConnHandler phone_handler() {
  return [](http::Conn& c, const std::string& ip, int port) { http::serve_connection(c, ip, port, phone_methods()); };
}

}  // namespace meridoka::api
