// Who a request comes from, as the transfer routes read it: the PC itself or a phone, the
// session it came with and the device that session acts as, what such a caller may see of the
// shared list, and the session cookie a paired phone is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/http/request_head.h"
#include "backend/phones/sessions.h"
#include "base/json.h"

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// "qw_sid=<token>; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly", with "; Secure" on the
// HTTPS listener: no script of a page can read it. Handing it out renews the session.
std::string _cookie(const http::Exchange& ex, std::string_view token);
// The 32 digits of the first "qw_sid=" of a Cookie header that is followed by 32 lower-case
// hex digits, or "".
std::string cookie_token(std::string_view cookie);

// Who a request acts as. The PC (admitted without a session) keeps every right and names the
// phone it speaks for, if any, in `d`; a phone acts as the device its session is bound to,
// whatever its query says, and a phone without a session that fits acts as nobody.
struct Caller {
  bool pc = false;
  std::string token;  // the phone's session token ("" for the PC and for nobody)
  std::string did;    // the device acted as ("" when none)
  bool by_link = false;  // the token came in the link's key k, not in the cookie
};
// The caller of an admitted request (the session gate has bound its session already).
Caller _caller(const http::Exchange& ex);
// Forgets the caller worked out for the current request: its session is being bound.
void forget_caller(const http::Exchange& ex);
// The device a request acts as: _caller(ex).did.
std::string _acting_dev(const http::Exchange& ex);
// The device named by a request's body (`devid`, `d`) for a command that reads one when the
// query names none: the PC's value as given; for a phone, the value must be its session's
// device (an unbound session is bound to it here). Nothing when it may not act for it.
std::optional<std::string> _claimed_dev(http::Exchange& ex, std::string_view body_did);

// Whether the caller sees an item of the shared list: the PC without `d` sees everything; a
// phone (and the PC speaking for one) sees the PC's items that are meant for it, Bluetooth
// imports and its own uploads and texts, never another phone's.
bool _sees(const Caller& c, const Json& item);
// Whether the caller may fetch a listed file: a PC file or a Bluetooth import whoever is
// addressed (the scan-to-receive links lead any paired phone to them), a phone's file only
// when the caller sees it.
bool _may_fetch(const Caller& c, const Json& item);
// Whether the request may be admitted by a key in its link: a GET or HEAD, as a browser or a
// downloader opens a link, of a route that links carry (a file "/f/" or "/d/", its ZIP "/zip/",
// its WeChat download or help page "/wxd/", its QR link "/q/"). The JSON interface ("/api/"),
// the phone page and the QR images are never admitted by a key.
bool _link_method(const http::Exchange& ex);
// Whether the request may be handed the session cookie: never one admitted as the PC.
bool _hands_cookie(const http::Exchange& ex);
// Does the request come from the PC's own address? (Other programs and pages of the PC share
// that address: rights hang on _is_pc, not on this.)
bool _is_local(const http::Exchange& ex);
// Is the request admitted as the PC itself: from the PC's own address, addressed to the PC by
// name, with no Sec-Fetch-Site other than "same-origin" or "none" and no Origin but our own.
// A page of another site or of another port of the PC (its requests say "same-site" or
// "cross-site", or carry its Origin), or a rebound DNS name, is not the PC; nor is a program of
// another user of the machine (the peer's socket must be owned by the program's own user).
bool _is_pc(const http::Exchange& ex);
// Whether a state-changing request (any method but GET and HEAD) says by its Origin or
// Sec-Fetch-Site that a page of another site or port sent it.
bool _cross_site_change(const http::Exchange& ex);
// The header in which the phone page sends the key of its device id, and in which a first bind
// of an id hands the page its new key.
inline constexpr const char* DEVICE_KEY_HEADER = "X-Device-Key";
// What a request brings to prove the id it binds: its key header; a new key may be handed only
// to a request of the JSON interface ("/api/"), which the page's script makes and reads.
phones::BindProof bind_proof(const http::Exchange& ex);
// After a bind: hands the page the key it made (a header of the answers on this connection), or
// notes that the id named is held by a key the request did not bring.
void after_bind(http::Exchange& ex, const phones::BindProof& proof);

// The normalised device id (first `d`, stripped, lower-cased) of a request's query.
std::string _dev_of_query(const http::Query& q);

}  // namespace meridoka::transfer
