// The backend's run values and tables, made once by load_backend before anything else of the
// backend runs, and the connection status record the window shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "meridoka_update_config.h"

namespace meridoka::web {

// ---- values of this run (fixed after load_backend) ---------------------------------------
// The pairing values CODE, PAIR and TOKEN belong to the phone registry (backend/phones/pairing.h).
inline std::string INSTANCE;  // 10 lower-case hex digits, new at every start
inline std::string PC_NAME;   // the host name
inline std::string UPDATE_SRC;
inline int LOCK_PORT = 8799;
inline bool _HAS_CRYPTO = false;

// The update manifest used when QW_UPDATE_URL is unset or empty.
inline constexpr const char* DEFAULT_UPDATE_SRC = MERIDOKA_UPDATE_URL;  // a build setting

// ---- file-type tables (lower case, no dot) -----------------------------------------------
extern const std::set<std::string> WX_BLOCK;
extern const std::set<std::string> DL_RISKY;
extern const std::set<std::string> IMG_EXT;
extern const std::set<std::string> WX_INLINE_EXT;
// User-agent words of the companion app and download managers.
extern const char* const DIRECT_UA[5];
// Bluetooth major device class to kind text ("其它" for any other class).
std::string bt_major_kind(int major);

// ---- the connection status record ----------------------------------------------------------
struct StatusSnapshot {
  std::string last_ip;
  double last_ts = 0.0;
  std::int64_t hits = 0;
  double scan_ts = 0.0;
};

// Written by every connection thread, read by the window: each change is whole and no hit is
// lost.
class ConnStatus {
 public:
  void admitted(const std::string& ip, double ts);
  void scanned(double ts);
  StatusSnapshot get() const;
  void reset();

 private:
  mutable std::mutex m_;
  StatusSnapshot s_;
};
inline ConnStatus STATUS;

// ---- operations -----------------------------------------------------------------------------

// Loads the backend: settings from the environment, folders, run values, the LAN address, the
// certificate facility, the device names of earlier runs. Throws std::runtime_error when
// TALVERNIX_PORT, TALVERNIX_RECALL_SECS or TALVERNIX_LOCK_PORT is not a whole number or a
// folder cannot be made.
void load_backend();

// A stable identifier of this PC: HMAC-SHA256 of the machine id under the program's key, hex.
std::string machine_id();

// Process-wide switches for ignoring SIGPIPE and the like; called by load_backend.
void prepare_process();

}  // namespace meridoka::web
