// The PC's LAN address.
#include "backend/runtime/lan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace meridoka::runtime {

namespace {

bool private_v4(const std::string& ip) {
  if (ip.rfind("10.", 0) == 0 || ip.rfind("192.168.", 0) == 0) return true;
  if (ip.rfind("172.", 0) == 0) {
    int second = std::atoi(ip.c_str() + 4);
    return second >= 16 && second <= 31;
  }
  return false;
}

// The first private IPv4 address of an interface that is up and not loopback, or "".
std::string interface_private_ip() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    if (private_v4(buf)) found = buf;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

std::string lan_ip() {
  // The local address of the route towards the Internet: connecting a datagram socket only
  // chooses the route, nothing is sent.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot open a datagram socket");
  std::string probe = "127.0.0.1";
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0) {
      char buf[INET_ADDRSTRLEN] = {0};
      if (::inet_ntop(AF_INET, &me.sin_addr, buf, sizeof buf)) probe = buf;
    }
  }
  ::close(fd);
  if (probe.rfind("127.", 0) != 0 && probe.rfind("169.254.", 0) != 0 && probe != "0.0.0.0") return probe;
  std::string iface = interface_private_ip();
  if (!iface.empty()) return iface;
  return probe == "0.0.0.0" ? "127.0.0.1" : probe;
}

}  // namespace meridoka::runtime
