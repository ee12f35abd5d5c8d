// The phones' sessions: every pairing hands out a token of its own (32 lower-case hex digits,
// the value of the cookie qw_sid and of the query key k), bound to the device id it is first
// used with through its cookie. A bound token acts as that phone and as no other. Tokens live
// in memory only: a restart of the program ends every session, and the phones pair again.
//
// A bound session is never pushed out to make room: new sessions push out only unbound ones
// (those never brought back first), and when bound ones fill the table a new pairing is
// refused. One address is handed only a few sessions a minute and holds only a few unbound ones
// at once. A device id held by a live session is bound again only by that phone: from the
// address that session was last used from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace meridoka::phones {

// How many sessions are kept at most.
inline constexpr std::size_t SESSION_MAX = 256;
// A session ends this long after its cookie was last handed out, as the cookie does.
inline constexpr double SESSION_TTL = 604800.0;
// Sessions one address may be handed: SESSION_MINT_BURST at once, then one more every
// SESSION_MINT_GAP seconds (six a minute).
inline constexpr int SESSION_MINT_BURST = 12;
inline constexpr double SESSION_MINT_GAP = 10.0;
// Unbound sessions one address holds at once; a further one ends that address's oldest (one
// never brought back first).
inline constexpr int SESSION_UNBOUND_PER_ADDRESS = 3;

// Why new_session handed out nothing.
enum class MintRefusal { none, too_often, full };

// The text a phone is shown when its pairing is refused for why (not none).
const char* refusal_text(MintRefusal why);
// The status code of that refusal: 429 (too often) or 503 (the table is full).
int refusal_status(MintRefusal why);

// A new random token (a version-4 UUID as 32 lower-case hex digits).
std::string _make_token();

// A new session for a phone pairing from address ip, bound to no device yet; its token, or ""
// when refused (why says why): ip has used up the sessions it may be handed for now, or every
// place of the table holds a bound session. An empty ip (the PC itself)
// is held to no limit of an address.
std::string new_session(std::string_view ip = {}, MintRefusal* why = nullptr);

// Whether a value has the form of a device id (8 to 32 lower-case hex digits).
bool is_device_id(std::string_view did);

// The session of a token presented in the cookie with the device id `did` of the request
// (trimmed and lower-cased by the caller; may be empty) from address ip. Nothing when the
// token is no live session, or when the session cannot act for did: it is bound to another
// device, or did is held by another phone's live session that was last used from another
// address. An unbound session is bound to did here when did has the form of a device id (a
// session of the same device last used from the same address, the same phone paired again, is
// ended then). Otherwise the device the session acts as: its bound id, or "" while it is bound
// to none.
std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip);
// The same, saying in `live` whether the token is a live session at all (one that does not fit
// did as well).
std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip, bool& live);

// The same test without any change: the device the session acts as, nothing when the token is
// no live session or the session does not fit did.
std::optional<std::string> session_device(std::string_view token, std::string_view did);

// A token brought in a link (the query key k): it is never bound here. A bound session acts
// as its device when did is empty or its own; an unbound one acts as no device ("") whatever
// did says. Nothing when the token is no live session or does not fit did. The address of a
// link's use is never taken as the phone's own. link_device tests the same without noting the
// use.
std::optional<std::string> use_link(std::string_view token, std::string_view did);
std::optional<std::string> link_device(std::string_view token, std::string_view did);

// The cookie of the session was handed out again: it lives SESSION_TTL from now.
void renew_session(std::string_view token);

// How many sessions there are (tests).
std::size_t session_count();
// Ends every session and forgets every address's count (tests).
void reset_sessions();

}  // namespace meridoka::phones
