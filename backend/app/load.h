// Loading the backend: the run values (backend/runtime) and tables, made once by load_backend
// before anything else of the backend runs.
#pragma once

#include <string>

namespace meridoka::app {

// ---- operations -----------------------------------------------------------------------------

// Loads the backend: settings from the environment, folders, run values, the LAN address, the
// certificate facility, the device names of earlier runs. Throws std::runtime_error when
// TALVERNIX_PORT, TALVERNIX_RECALL_SECS or TALVERNIX_LOCK_PORT is not a whole number or a
// folder cannot be made.
void load_backend();

// Process-wide switches for ignoring SIGPIPE and the like; called by load_backend.
void prepare_process();

}  // namespace meridoka::app
