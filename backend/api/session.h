// The session gate of the phone interface: whether a request is paired (a phone's own session
// in the cookie or, for a link a browser opens, the query key `k`; or the PC itself addressed by
// name), and the notes an admitted request leaves (the status record, the phone table, the
// connection's place). A phone's session is bound to the first device id `d` its cookie comes
// with to the JSON interface, with the id's key in the request header X-Device-Key when the id
// is held (the first bind of an id hands the key out in that header); with another `d` it
// admits nothing. A key in a link admits only the link routes, binds nothing and is never
// handed back as a cookie.
#pragma once

#include <string>

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

// Is the request paired (a session that fits its `d` in the cookie or in k, or the PC itself)?
// Binds an unbound cookie session to `d`; on admission updates the status record and notes the
// phone. A request with a live session (admitted or not) or admitted as the PC keeps its
// connection's place as a paired one, and its body may be drained.
bool _authed(http::Exchange& ex);
// Notes the requesting phone as online as the device its session acts as; that id or "".
std::string _note_dev(http::Exchange& ex);

}  // namespace meridoka::api
