// The connection status under the QR card: the dot's colour and the status text, from the
// backend's connection record at a given time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace meridoka::window {

// A phone counts as connected while its last authenticated request is younger than this.
inline constexpr double CONNECTED_SECS = 10.0;
// The dot while no phone is connected.
inline constexpr std::string_view DOT_IDLE = "#C7D0DA";

struct StatusView {
  std::string dot;
  std::string text;
  std::string color;
  bool operator==(const StatusView&) const = default;
};

// The view for the record's fields at wall-clock time now (epoch seconds), with the backup
// code shown or not, and the address phones type the code at.
StatusView status_view(double last_ts, std::int64_t hits, bool code_open, double now,
                       std::string_view ip, int port);

}  // namespace meridoka::window
