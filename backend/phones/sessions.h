// The phones' sessions: every pairing hands out a token of its own (32 lower-case hex digits,
// the value of the cookie qw_sid and of the query key k), bound to the device id it is first
// used with. A bound token acts as that phone and as no other. Tokens live in memory only: a
// restart of the program ends every session, and the phones pair again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace meridoka::phones {

// How many sessions are kept at most; past that the oldest unbound one goes first, then the
// one used longest ago.
inline constexpr std::size_t SESSION_MAX = 256;
// A session ends this long after its cookie was last handed out, as the cookie does.
inline constexpr double SESSION_TTL = 604800.0;

// A new random token (a version-4 UUID as 32 lower-case hex digits).
std::string _make_token();

// A new session, bound to no device yet; its token.
std::string new_session();

// Whether a value has the form of a device id (8 to 32 lower-case hex digits).
bool is_device_id(std::string_view did);

// The session of a token presented with the device id `did` of the request (trimmed and
// lower-cased by the caller; may be empty) from address ip. Nothing when the token is no live
// session, or when the session cannot act for did: it is bound to another device, or did is
// bound to another phone's live session that was last used from another address. An unbound
// session is bound to did here when did has the form of a device id (a session of the same
// device last used from the same address, the same phone paired again, is ended then).
// Otherwise the device the session acts as: its bound id, or "" while it is bound to none.
std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip);

// The same test without any change: the device the session acts as, nothing when the token is
// no live session or the session does not fit did.
std::optional<std::string> session_device(std::string_view token, std::string_view did);

// The cookie of the session was handed out again: it lives SESSION_TTL from now.
void renew_session(std::string_view token);

// How many sessions there are (tests).
std::size_t session_count();
// Ends every session (tests).
void reset_sessions();

}  // namespace meridoka::phones
