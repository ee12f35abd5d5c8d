// The single-instance lock: a listener on 127.0.0.1 and LOCK_PORT held for the life of the
// process, which also answers the notify interface (raise the window, report this copy).
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace meridoka::app {

// start_background raises it when another copy holds the lock.
struct AlreadyRunning : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True when this process may run: the lock is taken, or TALVERNIX_ALLOW_MULTI is exactly "1".
bool acquire_instance_lock();
void set_instance_kind(const std::string& kind);
std::string instance_kind();
void set_window_alive(bool alive);
bool window_alive();
void set_show_callback(std::function<void()> cb);

// The running copy's probe answer {ok, app, pid, kind, win}, or nothing.
std::optional<Json> bring_running_instance_front(double timeout = 1.5);
// Ends a stale copy of this program and waits for the lock port to come free. Only a process
// of our own user running our own executable is ended; true when the port became free.
bool kill_stale_instance(long pid);

// Whether 127.0.0.1:port can be bound right now (the socket is closed again at once).
bool lock_port_free(int port);

}  // namespace meridoka::app
