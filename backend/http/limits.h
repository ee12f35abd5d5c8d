// The limits every connection is held to, whatever the route: how long a head may take to
// arrive, how long a kept-alive connection may sit idle, how long a write may wait for a peer
// that stopped reading, and how many connections may be live at once.
#pragma once

namespace meridoka::http {

// The whole head of a request, from its first byte to its empty line.
inline constexpr int HEAD_DEADLINE_MS = 10000;
// The wait for the first byte of a request on a connection (a new one or a kept-alive one).
inline constexpr int IDLE_TIMEOUT_MS = 10000;
// One write (send, sendfile, TLS write) that makes no progress at all.
inline constexpr int WRITE_DEADLINE_MS = 20000;
// Each read of a body whose route set no time limit of its own (JSON, forms, drains).
inline constexpr int BODY_READ_TIMEOUT_MS = 20000;
// Live connections of all listeners together, and from one peer address.
inline constexpr int MAX_CONNECTIONS = 256;
inline constexpr int MAX_CONNECTIONS_PER_ADDRESS = 32;

}  // namespace meridoka::http
