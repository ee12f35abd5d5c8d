// The session gate of the phone interface: whether a request is paired (the session cookie,
// the query key `k`, or the PC itself addressed by name), and the notes an admitted request
// leaves (the status record, the phone table).
#pragma once

#include <string>

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

// Is the request paired (cookie, query key k, or the PC itself)? Updates the status record and
// notes the phone on admission; may queue the session cookie.
bool _authed(http::Exchange& ex);
// Notes the requesting phone as online; its normalised device id or "".
std::string _note_dev(http::Exchange& ex);

}  // namespace meridoka::api
