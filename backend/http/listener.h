// A listener: a threaded HTTP/1.1 server (one thread per connection), plain or TLS, that hands
// each accepted connection to its connection handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backend/http/conn.h"

namespace meridoka::http {

// Serves one accepted connection (on its own thread); must not throw.
using ConnHandler = std::function<void(Conn&, const std::string& peer_ip, int peer_port)>;

// Connection threads of every listener that are still serving.
int live_connections();
// Waits until no connection thread is serving, at most timeout_s seconds; true when none is.
bool wait_connections_done(double timeout_s);

class VernoServer {
 public:
  // Binds and listens on addr:port (SO_REUSEADDR, close-on-exec). Nothing when the bind or
  // listen fails; errno then tells why. tls, when given, makes it a TLS listener; every
  // connection holds the context for as long as it serves.
  static std::unique_ptr<VernoServer> create(const std::string& addr, int port, ConnHandler handler,
                                             SslCtxPtr tls = {});
  ~VernoServer();
  VernoServer(const VernoServer&) = delete;
  VernoServer& operator=(const VernoServer&) = delete;

  // The accept loop; returns after shutdown() (or when the socket is closed under it).
  void serve_forever();
  // Tells the accept loop to stop and waits until it has stopped. Call from another thread.
  void shutdown();
  // Closes the listening socket.
  void server_close();
  int port() const { return port_; }

 private:
  VernoServer() = default;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  SslCtxPtr tls_;
  ConnHandler handler_;
  std::mutex m_;
  std::condition_variable cv_;
  bool running_ = false;
  std::atomic<bool> stop_{false};
};

// Runs a listener's accept loop on a thread of its own, detached; the listener must live until
// the process ends.
void serve_in_background(VernoServer* server);

}  // namespace meridoka::http
