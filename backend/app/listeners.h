// The phone interface's listeners and their ports: the HTTP listener on the first free port from PORT, the
// HTTPS listener on one of the ten after it.
#pragma once

#include <memory>
#include <stdexcept>

#include "backend/http/listener.h"

namespace meridoka::app {

// The start-up error when no HTTP port is free (AlreadyRunning is its special case).
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Binds the HTTP listener on the first free port of PORT .. PORT+9 and sets PORT to it; writes
// one line to standard output for each port found taken. Nothing when all ten are taken.
std::unique_ptr<http::VernoServer> bind_server();
// Starts the HTTPS listener on the first free port of PORT+1 .. PORT+10 when the certificates
// are ready; sets HTTPS_PORT. Never reports failure.
void start_https();
// Takes the single-instance lock, binds and starts the HTTP listener, then starts HTTPS.
// Throws AlreadyRunning or StartupError.
http::VernoServer* start_background();
// Stops the accept loops of the listeners start_background and start_https started and closes
// their sockets: no new connection is taken. Connections being served go on until they end
// (http::wait_connections_done waits for them). The instance lock stays held. Never throws.
void shutdown_servers() noexcept;
// Waits up to secs for the connections being served to end; true when none is left.
bool wait_connections(double secs) noexcept;

}  // namespace meridoka::app
