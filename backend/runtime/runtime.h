// The backend's run values: settled once while the backend loads (the HTTP port again when the
// listener binds, the HTTPS port when it starts) and read by every layer above through run().
#pragma once

#include "meridoka_update_config.h"

#include <atomic>
#include <string>

namespace meridoka::runtime {

struct Runtime {
  // The HTTP port: TALVERNIX_PORT at start, then the port the listener really bound.
  std::atomic<int> PORT{8765};
  // The HTTPS port, 0 while HTTPS is off.
  std::atomic<int> HTTPS_PORT{0};
  // The PC's own IPv4 address on the local network; never empty ("127.0.0.1" until found).
  std::string LAN_IP = "127.0.0.1";
  // 10 lower-case hex digits, new at every start.
  std::string INSTANCE;
  // The host name.
  std::string PC_NAME;
  // Where the update manifest is fetched from (see update_check.h).
  std::string UPDATE_SRC;
  // The single-instance lock's port: TALVERNIX_LOCK_PORT, 8799 by default.
  int LOCK_PORT = 8799;
  // Whether the certificate facility works (formerly `_HAS_CRYPTO`).
  bool HAS_CRYPTO = false;

  Runtime() = default;
  Runtime(const Runtime& other);
  Runtime& operator=(const Runtime& other);
};

// The run values in force. Read-only: the load settles them before any thread serves.
const Runtime& run();
// Puts run values in force: the backend load, once, before anything is served; tests, to change
// one (copy run(), change it, set the copy).
void set_run(const Runtime& values);
// The ports the listeners bound (they may be read meanwhile on other threads).
void set_port(int port);
void set_https_port(int port);

// The host name, "" when the system does not tell it.
std::string host_name();
// A stable identifier of this PC: HMAC-SHA256 of the machine id under the program's key, hex.
std::string machine_id();

// The update manifest used when QW_UPDATE_URL is unset or empty.
inline constexpr const char* DEFAULT_UPDATE_SRC = MERIDOKA_UPDATE_URL;  // a build setting

}  // namespace meridoka::runtime
