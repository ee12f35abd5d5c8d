// Who a request comes from, as the transfer routes read it: the PC itself or a phone, the
// phone's device id in the query, and the session cookie a paired phone is given.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// "qw_sid=<TOKEN>; Path=/; Max-Age=604800; SameSite=Lax"
std::string _cookie();
// Does the request come from the PC itself?
bool _is_local(const http::Exchange& ex);
// The normalised device id (first `d`, stripped, lower-cased) of a request target.
std::string _dev_of_query(std::string_view target);

}  // namespace meridoka::transfer
