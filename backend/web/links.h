// What phones are given to reach a file: the direct file link, the WeChat download path, and
// the encodings they rest on.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::web {

// Percent-encoding of the UTF-8 bytes: letters, digits and "-._~" stay, every other byte
// (the slash included) becomes "%XX" with upper-case hex digits.
std::string url_quote(std::string_view s);

// "&" first, then "<", ">" and the double quote as character references; "'" stays.
std::string esc_html(std::string_view s);

// "http://" host ":" port "/f/" iid "/" quoted name, then "?k=" token when `token`, and
// "dl=1" when `dl` (led by "&" after the token, by "?" alone). The host, port and session token
// are given, so the link can be built for any run.
std::string file_url_for(std::string_view host, int port, std::string_view session_token,
                         std::string_view iid, std::string_view name, bool token, bool dl);

// The same link for this run: LAN_IP, PORT and TOKEN.
std::string file_url(std::string_view iid, std::string_view name, bool token = false,
                     bool dl = false);

// "/wxd/" id "/" quoted name ("file" when the name is absent or empty); a path only.
std::string wxd_path(const Json& it);

// A record's text field, "" when absent or not a text.
std::string text_field(const Json& it, const char* key);

}  // namespace meridoka::web
