// The phone interface's listeners: the HTTP listener on the first free port from PORT, the
// HTTPS listener on one of the ten after it.
#pragma once

#include <memory>
#include <stdexcept>

#include "backend/http/listener.h"

namespace meridoka::web {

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

}  // namespace meridoka::web
