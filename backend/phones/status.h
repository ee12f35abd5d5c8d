// The connection status record the window shows: the last admitted phone address and time, the
// count of admitted requests, the time of the last scan of a pairing or receive link.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace meridoka::phones {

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

// The one status record of the process (formerly `STATUS`).
ConnStatus& status();

}  // namespace meridoka::phones
