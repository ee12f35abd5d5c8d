// The connection status record.
#include "backend/phones/status.h"

namespace meridoka::phones {

void ConnStatus::admitted(const std::string& ip, double ts) {
  std::lock_guard<std::mutex> g(m_);
  s_.last_ip = ip;
  s_.last_ts = ts;
  ++s_.hits;
}

void ConnStatus::scanned(double ts) {
  std::lock_guard<std::mutex> g(m_);
  s_.scan_ts = ts;
}

// Hands back a copy made under the lock, so the caller can read it at leisure while connection
// threads keep writing.
StatusSnapshot ConnStatus::get() const {
  std::lock_guard<std::mutex> g(m_);
  return s_;
}

void ConnStatus::reset() {
  std::lock_guard<std::mutex> g(m_);
  s_ = StatusSnapshot{};
}

ConnStatus& status() {
  // Built on the first call; C++ lets only one thread initialise it.
  static ConnStatus s;
  return s;
}

}  // namespace meridoka::phones
