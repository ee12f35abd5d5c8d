// The connection loop: requests read one after another on one connection (HTTP/1.1
// keep-alive), each handed to the method entry of its method and answered before the next.
#pragma once

#include <string>

namespace meridoka::http {

class Conn;
class Exchange;

// The method entries a listener hands requests to; a null entry answers 501.
struct Methods {
  void (*get)(Exchange&) = nullptr;
  void (*post)(Exchange&) = nullptr;
  void (*put)(Exchange&) = nullptr;
  void (*del)(Exchange&) = nullptr;
};

// Serves the connection's requests in turn until it ends. Never throws.
void serve_connection(Conn& conn, std::string peer_ip, int peer_port, const Methods& methods) noexcept;

}  // namespace meridoka::http
