// The backend's run values: set once while the backend loads (the HTTP port again when the
// listener binds, the HTTPS port when it starts), read by every layer above.
#pragma once

#include "meridoka_update_config.h"

#include <atomic>
#include <string>

namespace meridoka::runtime {

// The HTTP port: TALVERNIX_PORT at start, then the port the listener really bound.
extern std::atomic<int> PORT;
// The HTTPS port, 0 while HTTPS is off.
extern std::atomic<int> HTTPS_PORT;
// The PC's own IPv4 address on the local network; never empty ("127.0.0.1" until found).
extern std::string LAN_IP;
// 10 lower-case hex digits, new at every start.
extern std::string INSTANCE;
// The host name.
extern std::string PC_NAME;
// Where the update manifest is fetched from (see update_check.h).
extern std::string UPDATE_SRC;
// The single-instance lock's port: TALVERNIX_LOCK_PORT, 8799 by default.
extern int LOCK_PORT;
// Whether the certificate facility works (formerly `_HAS_CRYPTO`).
extern bool HAS_CRYPTO;

// The host name, "" when the system does not tell it.
std::string host_name();
// A stable identifier of this PC: HMAC-SHA256 of the machine id under the program's key, hex.
std::string machine_id();

// The update manifest used when QW_UPDATE_URL is unset or empty.
inline constexpr const char* DEFAULT_UPDATE_SRC = MERIDOKA_UPDATE_URL;  // a build setting

}  // namespace meridoka::runtime
