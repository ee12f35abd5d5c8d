// Random ids and tokens from OpenSSL's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace meridoka::base {

// n random bytes as 2n lower-case hex digits.
std::string random_hex(std::size_t n_bytes);
// An item or history id: the first 12 hex digits of a random UUID.
std::string new_id();
// Python's secrets.token_urlsafe(n_bytes): URL-safe base64 without padding.
std::string token_urlsafe(std::size_t n_bytes);
// A uniform random number in [0, bound).
std::uint64_t random_below(std::uint64_t bound);

}  // namespace meridoka::base
