// The places of live connections: a connection holds an unpaired place from its accept until a
// request on it is admitted by a valid session (or as the PC itself), then a paired one.
// Unpaired places are a small share of all, per address and in all, so that connections without
// a session can never fill the table: when the share is full, the oldest unpaired connection
// is shut down to make room for the new one.
#pragma once

namespace meridoka::http {

// The connection this thread serves has had a request admitted: it keeps a paired place from
// now on. Does nothing on a thread that serves no listener's connection.
void note_connection_paired();

// Unpaired connections now, of all listeners together (tests).
int unpaired_connections();

}  // namespace meridoka::http
