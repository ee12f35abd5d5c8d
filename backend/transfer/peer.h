// Who a request comes from, as the transfer routes read it: the PC itself or a phone, the
// phone's device id in the query, and the session cookie a paired phone is given.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// "qw_sid=<TOKEN>; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly", with "; Secure" on the
// HTTPS listener: no script of a page can read it.
std::string _cookie(const http::Exchange& ex);
// Whether the request may be handed the session cookie: never one admitted as the PC.
bool _hands_cookie(const http::Exchange& ex);
// Does the request come from the PC's own address? (Other programs and pages of the PC share
// that address: rights hang on _is_pc, not on this.)
bool _is_local(const http::Exchange& ex);
// Is the request admitted as the PC itself: from the PC's own address, addressed to the PC by
// name, with no Sec-Fetch-Site other than "same-origin" or "none" and no Origin but our own.
// A page of another site or of another port of the PC (its requests say "same-site" or
// "cross-site", or carry its Origin), or a rebound DNS name, is not the PC.
bool _is_pc(const http::Exchange& ex);
// Whether a state-changing request (any method but GET and HEAD) says by its Origin or
// Sec-Fetch-Site that a page of another site or port sent it.
bool _cross_site_change(const http::Exchange& ex);
// The normalised device id (first `d`, stripped, lower-cased) of a request target.
std::string _dev_of_query(std::string_view target);

}  // namespace meridoka::transfer
