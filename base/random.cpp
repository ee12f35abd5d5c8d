// Random ids and tokens.
#include "base/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/escape.h"

namespace meridoka::base {

namespace {
void fill(unsigned char* p, std::size_t n) {
  if (n == 0) return;
  if (RAND_bytes(p, static_cast<int>(n)) != 1) throw std::runtime_error("random generator failed");
}
}  // namespace

std::string random_hex(std::size_t n_bytes) {
  std::vector<unsigned char> b(n_bytes);
  fill(b.data(), n_bytes);
  return hex_lower(b.data(), n_bytes);
}

// Item ids draw on a store of random bytes per thread, filled a few hundred at a time: the
// generator's own cost per call (its locks, its fork check) is paid once for many ids.
std::string new_id() {
  constexpr std::size_t kId = 6, kStore = 64 * kId;
  thread_local unsigned char store[kStore];
  thread_local std::size_t left = 0;
  if (left < kId) {
    fill(store, kStore);
    left = kStore;
  }
  left -= kId;
  std::string out = hex_lower(store + left, kId);
  std::fill(store + left, store + left + kId, 0);  // never handed out twice, nor kept once used
  return out;
}

std::string token_urlsafe(std::size_t n_bytes) {
  std::vector<unsigned char> b(n_bytes);
  fill(b.data(), n_bytes);
  static const char* alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= n_bytes; i += 3) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out.push_back(alpha[(v >> 18) & 63]);
    out.push_back(alpha[(v >> 12) & 63]);
    out.push_back(alpha[(v >> 6) & 63]);
    out.push_back(alpha[v & 63]);
  }
  if (n_bytes - i == 1) {
    unsigned v = b[i] << 16;
    out.push_back(alpha[(v >> 18) & 63]);
    out.push_back(alpha[(v >> 12) & 63]);
  } else if (n_bytes - i == 2) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8);
    out.push_back(alpha[(v >> 18) & 63]);
    out.push_back(alpha[(v >> 12) & 63]);
    out.push_back(alpha[(v >> 6) & 63]);
  }
  return out;
}

std::uint64_t random_below(std::uint64_t bound) {
  if (bound <= 1) return 0;
  std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t v;
    fill(reinterpret_cast<unsigned char*>(&v), sizeof v);
    if (v < limit) return v % bound;
  }
}

}  // namespace meridoka::base
