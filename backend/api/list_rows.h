// The answer of the listing route, kept for each caller until the list or that caller's view of
// it changes: only the members that depend on the clock (the time a phone may still recall its
// own item, the answer's `now`) are filled in for each request.
#pragma once

#include <cstddef>
#include <string>

#include "backend/transfer/peer.h"

namespace meridoka::api {

// The body of the listing answer for caller me: {"ok": true, "items": [...], "now": ...,
// "record_days": ...}, each row an item me sees, as its device sees it, without `src`, `stored`,
// `got_dev` and `dropped_dev`, with `recall` when me acts as a device. Throws as
// store::list_items() does.
std::string list_answer(const transfer::Caller& me);

// The views kept: one for each caller that listed lately. A view holds its caller's own rows and
// the listing they are of; the rows every caller is shown alike are kept once, with the listing.
std::size_t kept_views();

// Lets the views go of the callers that have not listed for idle_s seconds (as the program does
// by itself every few seconds for callers gone half a minute); how many went. Such a caller's
// next listing is made afresh.
std::size_t release_idle_views(double idle_s);

}  // namespace meridoka::api
