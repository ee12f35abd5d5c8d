// The session gate of the phone interface: whether a request is paired (a phone's own session
// in the cookie or the query key `k`, or the PC itself addressed by name), and the notes an
// admitted request leaves (the status record, the phone table). A phone's session is bound to
// the first device id `d` it comes with; with another `d` it admits nothing.
#pragma once

#include <string>

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

// Is the request paired (a session that fits its `d` in the cookie or in k, or the PC itself)?
// Binds an unbound session to `d`, updates the status record and notes the phone on
// admission; may queue the phone's own session cookie.
bool _authed(http::Exchange& ex);
// Notes the requesting phone as online as the device its session acts as; that id or "".
std::string _note_dev(http::Exchange& ex);

}  // namespace meridoka::api
