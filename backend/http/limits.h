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
// Each read of a body whose route set no time limit of its own (JSON, forms, drains); the
// whole body is held to its pace below as well.
inline constexpr int BODY_READ_TIMEOUT_MS = 20000;
// Live connections of all listeners together, and from one peer address.
inline constexpr int MAX_CONNECTIONS = 256;
inline constexpr int MAX_CONNECTIONS_PER_ADDRESS = 32;
// Of those, connections on which no request was admitted by a session yet (see places.h):
// in all, and from one address (above the six a browser opens at once).
inline constexpr int MAX_UNPAIRED_CONNECTIONS = 64;
inline constexpr int MAX_UNPAIRED_PER_ADDRESS = 8;
// The whole TLS handshake, from the accept to its end.
inline constexpr int TLS_HANDSHAKE_DEADLINE_MS = 10000;
// A body must arrive at an average of at least min_rate bytes a second once its grace has
// passed (counted from its first read): forms, JSON and drains within a few seconds, uploads
// at a rate any phone on a LAN keeps.
inline constexpr int BODY_GRACE_MS = 5000;
inline constexpr int BODY_MIN_RATE = 262144;
inline constexpr int UPLOAD_GRACE_MS = 20000;
inline constexpr int UPLOAD_MIN_RATE = 8192;
// After an answer that leaves a body unread, what is read away before the connection closes,
// so that the peer reads the answer rather than a reset: at most this many bytes and this long.
inline constexpr int LINGER_BYTES = 65536;
inline constexpr int LINGER_MS = 1000;

}  // namespace meridoka::http
