// The PC's own IPv4 address on the local network, found once at start.
#pragma once

#include <string>

namespace meridoka::web {

// Set once while the backend initialises, before any listener starts; never empty.
inline std::string LAN_IP = "127.0.0.1";

std::string lan_ip();

}  // namespace meridoka::web
