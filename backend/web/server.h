// The listeners: a threaded HTTP/1.1 server (one thread per connection), plain or TLS, the HTTP
// listener on the first free port from PORT, the HTTPS listener on one of the ten after it.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace meridoka::web {

class Conn;

// Serves one accepted connection (on its own thread); must not throw.
using ConnHandler = std::function<void(Conn&, const std::string& peer_ip, int peer_port)>;

// Connection threads of every listener that are still serving.
int live_connections();
// Waits until no connection thread is serving, at most timeout_s seconds; true when none is.
bool wait_connections_done(double timeout_s);

class VernoServer {
 public:
  // Binds and listens on addr:port (SO_REUSEADDR, close-on-exec). Nothing when the bind or
  // listen fails; errno then tells why. tls, when given, is taken over (freed with the server).
  static std::unique_ptr<VernoServer> create(const std::string& addr, int port, ConnHandler handler,
                                             SSL_CTX* tls = nullptr);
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
  SSL_CTX* tls_ = nullptr;
  ConnHandler handler_;
  std::mutex m_;
  std::condition_variable cv_;
  bool running_ = false;
  std::atomic<bool> stop_{false};
};

// The start-up error when no HTTP port is free (AlreadyRunning is its special case).
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The phone interface's connection handler: one App per connection.
ConnHandler phone_handler();

// Binds the HTTP listener on the first free port of PORT .. PORT+9 and sets PORT to it; writes
// one line to standard output for each port found taken. Nothing when all ten are taken.
std::unique_ptr<VernoServer> bind_server();
// Starts the HTTPS listener on the first free port of PORT+1 .. PORT+10 when the certificates
// are ready; sets HTTPS_PORT. Never reports failure.
void start_https();
// Takes the single-instance lock, binds and starts the HTTP listener, then starts HTTPS.
// Throws AlreadyRunning or StartupError.
VernoServer* start_background();

}  // namespace meridoka::web
