// The places of live connections. A connection holds a place from its accept on: first in its
// TLS handshake (when it has one), then as its address's until a request on it is admitted by a
// valid session, a link's key or as the PC, then as that phone's (its device id, or its session
// when that names no device). Each stage has caps in all and per holder:
// - handshakes and connections with nothing admitted yet are each a small share of all places,
//   per address and in all, so that connections without a session can never fill the table;
// - a phone's admitted connections are capped (MAX_CONNECTIONS_PER_HOLDER): past it, its own
//   connection idle longest is shut down;
// - all places together and per address are capped.
// When a share is full, room is made by shutting down the connection idle longest of whoever
// holds the most places of it: never one being served, never a holder's newest connection while
// it is younger than PLACE_SHIELD_MS (time for its first request), and never one of a holder
// with fewer places than the newcomer's holder has once it is in; when there is none such, the
// newcomer is closed at once. (Only the newest is shielded: a flood takes every freed place again
// within milliseconds, and would otherwise keep all its places young.) The PC's own connections count only
// towards the caps of all places and are never shut down to make room.
#pragma once

#include <string>

namespace meridoka::http {

// A request on the connection this thread serves was admitted; holder names who it was
// admitted as (a phone's device id or session, prefixed by its kind), "" for the PC itself.
// False when the holder's connections are at their cap and none of its others is idle: this
// connection then closes after its answer. True on a thread that serves no listener's
// connection.
bool note_connection_paired(const std::string& holder);

// The connection this thread serves is serving a request (true) or waits for the next (false).
void note_connection_busy(bool busy);

// Connections now with nothing admitted yet (past their handshake), of all listeners (tests).
int unpaired_connections();

}  // namespace meridoka::http
