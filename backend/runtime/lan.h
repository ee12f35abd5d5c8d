// The PC's own IPv4 address on the local network, found once at start (into run().LAN_IP).
#pragma once

#include <string>

namespace meridoka::runtime {

std::string lan_ip();

}  // namespace meridoka::runtime
