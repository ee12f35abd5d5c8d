// The local peer's user through the socket diagnostics netlink interface.
#include "platform/local_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/fd.h"

namespace meridoka::platform {

namespace {

std::mutex FAKE_LOCK;
std::function<std::optional<uid_t>(int)> FAKE;

// The address and port of one end of a connection, as the diagnostics request wants them.
struct End {
  int family = 0;
  std::uint16_t port = 0;  // network order
  std::uint32_t addr[4] = {0, 0, 0, 0};
};

bool end_of(const sockaddr_storage& ss, End& e) {
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    e.family = AF_INET;
    e.port = a->sin_port;
    std::memcpy(e.addr, &a->sin_addr, 4);
    return true;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    e.family = AF_INET6;
    e.port = a->sin6_port;
    std::memcpy(e.addr, &a->sin6_addr, 16);
    return true;
  }
  return false;
}

// Asks for the TCP socket whose source is `src` and destination `dst`; its owner's uid.
std::optional<uid_t> ask_diag(const End& src, const End& dst) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  base::UniqueFd guard(nl);
  timeval tv{1, 0};
  ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST;
  msg.nh.nlmsg_seq = 1;
  msg.req.sdiag_family = static_cast<std::uint8_t>(src.family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // Only a socket that a process still holds can name its owner: a closed one lingers as a
  // TIME_WAIT (or orphaned FIN_WAIT) entry that the kernel reports as owned by root.
  msg.req.idiag_states = (1U << TCP_ESTABLISHED) | (1U << TCP_CLOSE_WAIT);
  msg.req.id.idiag_sport = src.port;
  msg.req.id.idiag_dport = dst.port;
  std::memcpy(msg.req.id.idiag_src, src.addr, sizeof src.addr);
  std::memcpy(msg.req.id.idiag_dst, dst.addr, sizeof dst.addr);
  msg.req.id.idiag_if = 0;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg))
    return std::nullopt;

  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
      const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The answer must be the very socket asked for.
      if (d->id.idiag_sport != src.port || d->id.idiag_dport != dst.port) return std::nullopt;
      // And a full socket of an open descriptor: anything else proves no owner.
      if ((d->idiag_state != TCP_ESTABLISHED && d->idiag_state != TCP_CLOSE_WAIT) || d->idiag_inode == 0)
        return std::nullopt;
      return static_cast<uid_t>(d->idiag_uid);
    }
  }
}

}  // namespace

std::optional<uid_t> local_peer_uid(int fd) {
  {
    std::lock_guard lk(FAKE_LOCK);
    if (FAKE) return FAKE(fd);
  }
  sockaddr_storage mine{}, theirs{};
  socklen_t ml = sizeof mine, tl = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &tl) != 0) return std::nullopt;
  End self, peer;
  if (!end_of(mine, self) || !end_of(theirs, peer) || self.family != peer.family) return std::nullopt;
  // The peer's socket has the peer's end as its source and ours as its destination.
  return ask_diag(peer, self);
}

uid_t own_uid() { return ::geteuid(); }

void set_local_peer_fake(std::function<std::optional<uid_t>(int fd)> fake) {
  std::lock_guard lk(FAKE_LOCK);
  FAKE = std::move(fake);
}

}  // namespace meridoka::platform
