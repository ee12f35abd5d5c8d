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
// A body is cut only when no byte of it arrives for this long (each read of a body whose route
// set no time limit of its own: JSON, forms, drains, uploads), never for its average pace.
inline constexpr int BODY_READ_TIMEOUT_MS = 30000;
// Live connections of all listeners together, and from one peer address.
inline constexpr int MAX_CONNECTIONS = 256;
inline constexpr int MAX_CONNECTIONS_PER_ADDRESS = 32;
// Of those, connections on which no request was admitted yet (see places.h): in all, and from
// one address (above the six a browser opens at once).
inline constexpr int MAX_UNPAIRED_CONNECTIONS = 64;
inline constexpr int MAX_UNPAIRED_PER_ADDRESS = 8;
// Connections in their TLS handshake, counted apart from those: in all, and from one address.
inline constexpr int MAX_HANDSHAKES = 64;
inline constexpr int MAX_HANDSHAKES_PER_ADDRESS = 8;
// Admitted connections of one phone (one device id, or one session that names none): a
// browser's six and room for a second page.
inline constexpr int MAX_CONNECTIONS_PER_HOLDER = 12;
// A holder's newest connection this young is never shut down to make room for another: time for
// its first request to arrive and be admitted over a slow network.
inline constexpr int PLACE_SHIELD_MS = 2000;
// The whole TLS handshake, from the accept to its end.
inline constexpr int TLS_HANDSHAKE_DEADLINE_MS = 10000;
// A body read into memory (JSON, forms) is due whole within BODY_GRACE_MS plus its declared
// length at BODY_SLOW_RATE bytes a second, a rate a poor mobile network keeps: the longest text
// (60 KB) has 20 s. Uploads have no such deadline: they are held only to the read limit above.
inline constexpr int BODY_GRACE_MS = 5000;
inline constexpr int BODY_SLOW_RATE = 4096;
// After an answer that leaves a body unread, what is read away before the connection closes,
// so that the peer reads the answer rather than a reset: at most this many bytes and this long.
inline constexpr int LINGER_BYTES = 65536;
inline constexpr int LINGER_MS = 1000;

}  // namespace meridoka::http
