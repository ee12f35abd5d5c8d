// The phones' sessions: every pairing hands out a token of its own (32 lower-case hex digits,
// the value of the cookie qw_sid and of the query key k), bound to the device id it is first
// used with through its cookie. A bound token acts as that phone and as no other. Tokens live
// in memory only: a restart of the program ends every session, and the phones pair again.
//
// A phone proves its id by a key: the first bind of an id hands the page a new key (kept by the
// page beside the id, never put in a link), and only its digest is kept, in memory and in
// `devkeys.json` of the data folder, across restarts. A later bind of that id, from any address,
// needs the key; a bind without it never takes an id that is held.
//
// New sessions push out unbound ones first (those never brought back before those that were);
// an address holds only a few unbound ones at once and is handed only a few a minute. Bound
// sessions are capped per address (a further bind ends that address's least used one) and per
// device id (one: a new bind of the id ends the earlier session). When bound sessions fill the
// table, a pairing by the PC's own code (the scan link or the backup code) pushes out the bound
// session unused for longest, never one used within SESSION_KEEP_USED; when every one was used
// within that time, the pairing is refused.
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
// never brought back first) that is older than SESSION_UNBOUND_GRACE seconds, and is refused as
// too often when all of them are younger: phones pairing at once behind one address (a hotspot,
// a NAT) each keep the session they were handed.
inline constexpr int SESSION_UNBOUND_PER_ADDRESS = 8;
inline constexpr double SESSION_UNBOUND_GRACE = 60.0;
// Bound sessions handed to one address; a further bind ends that address's least used one.
inline constexpr int SESSION_BOUND_PER_ADDRESS = 16;
// A bound session used within this many seconds is never pushed out to make room.
inline constexpr double SESSION_KEEP_USED = 3600.0;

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
// place of the table holds a bound session (one that `pairing` may not push out). An empty ip
// (the PC itself) is held to no limit of an address. `pairing`: the phone pairs by the PC's own
// code (the scan link or the backup code), and may push out a bound session unused for longer
// than SESSION_KEEP_USED.
std::string new_session(std::string_view ip = {}, MintRefusal* why = nullptr, bool pairing = false);

// Whether a value has the form of a device id (8 to 32 lower-case hex digits).
bool is_device_id(std::string_view did);

// What a request brings to prove the id it binds, and what its bind hands back.
struct BindProof {
  std::string key;         // the key the page keeps beside its id ("" when none came)
  bool may_issue = false;  // the answer reaches the page's script, which keeps a new key
  std::string issued;      // set to the new key when this bind made one (to hand to the page)
  bool held = false;       // set when the id is held by a key that did not come
};

// Whether a value has the form of a key (32 lower-case hex digits).
bool is_device_key(std::string_view key);

// The session of a token presented in the cookie with the device id `did` of the request
// (trimmed and lower-cased by the caller; may be empty) from address ip. Nothing when the
// token is no live session, or when the session cannot act for did: it is bound to another
// device, or it is unbound and did is held by a key that the proof does not bring. An unbound
// session is bound to did here only when the answer can hand the page a key (proof.may_issue):
// did held by no key yet is bound and a new key made (proof.issued), did held by the key the
// proof brings is bound again; every other session of did ends then (the same phone paired
// again). Otherwise the device the session acts as: its bound id, or "" while it is bound to
// none (a request that may not bind acts as no device). Without a proof nothing is bound.
std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip);
// The same, saying in `live` whether the token is a live session at all (one that does not fit
// did as well).
std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip, bool& live,
                                       BindProof* proof = nullptr);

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
// Ends every session, forgets every address's count and the keys read (tests; the key file
// stays and is read again).
void reset_sessions();

}  // namespace meridoka::phones
