// What phones are given to reach a file: the direct file link, the WeChat download path, and
// the encodings they rest on.
#pragma once

#include <string>
#include <string_view>

#include "base/escape.h"
#include "base/json.h"

namespace meridoka::pages {

// The escapes live in base (base/escape.h).
using base::esc_html;
using base::url_quote;

// "http://" host ":" port "/f/" iid "/" quoted name, then "?k=" token when `token` and the
// session token is not empty, and "dl=1" when `dl` (led by "&" after the token, by "?" alone).
// The host, port and session token are given, so the link can be built for any run.
std::string file_url_for(std::string_view host, int port, std::string_view session_token,
                         std::string_view iid, std::string_view name, bool token, bool dl);

// The same link for this run's LAN_IP and PORT, carrying the asking phone's own session token
// (none when it is empty: the PC holds no session).
std::string file_url(std::string_view iid, std::string_view name, std::string_view session_token,
                     bool dl = false);

// "/wxd/" id "/" quoted name ("file" when the name is absent or empty); a path only.
std::string wxd_path(const Json& it);

// A record's text field, "" when absent or not a text.
std::string text_field(const Json& it, const char* key);

}  // namespace meridoka::pages
