// The local peer's user: which user of this machine owns the other end of a TCP connection that
// arrived over loopback (or the PC's own address). Linux answers through its socket diagnostics
// (NETLINK_SOCK_DIAG): the peer's socket is looked up by its four addresses and ports, and its
// owner's uid read. Tests may install a fake.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

namespace meridoka::platform {

// The uid owning the socket at the other end of the connected TCP socket fd, when that socket is
// on this machine and still a full socket of an open descriptor (established, or with our end
// closed); nothing when it is not found (a remote peer, a connection the peer closed: its entry
// names no owner) or the system cannot say.
std::optional<uid_t> local_peer_uid(int fd);

// The uid this program runs as.
uid_t own_uid();

// A fake for tests: answers local_peer_uid in place of the system (empty restores the system).
void set_local_peer_fake(std::function<std::optional<uid_t>(int fd)> fake);

}  // namespace meridoka::platform
