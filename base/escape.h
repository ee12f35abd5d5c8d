// Escaping text for the forms it is pasted into: URL path segments and query values, HTML.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace meridoka::base {

// Percent-encoding of the UTF-8 bytes: letters, digits, "-._~" and the bytes of safe stay,
// every other byte (by default the slash included) becomes "%XX" with upper-case hex digits.
std::string url_quote(std::string_view s, std::string_view safe = {});

// "&" first, then "<", ">" and the double quote as character references; "'" stays.
std::string esc_html(std::string_view s);

// The bytes as lower-case hex digits, two per byte (digests, tokens).
std::string hex_lower(const unsigned char* bytes, std::size_t n);

}  // namespace meridoka::base
