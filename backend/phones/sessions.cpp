// The phones' sessions, kept in memory under one lock.
#include "backend/phones/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/clock.h"
#include "base/escape.h"

namespace meridoka::phones {

namespace {

struct Session {
  std::string token;
  std::string did;      // "" while bound to no device
  std::string ip;       // the address of its latest use
  double expires = 0;   // epoch seconds
  std::uint64_t made = 0;  // order of making
  std::uint64_t used = 0;  // order of the latest use
};

std::mutex SESSION_LOCK;  // guards the two below; never held with another lock
std::vector<Session> SESSIONS;
std::uint64_t TICK = 0;

// Compares every live token in constant time, so that the time of a lookup says nothing of
// how much of a guess was right.
Session* find_locked(std::string_view token, double now) {
  if (token.size() != 32) return nullptr;
  Session* hit = nullptr;
  for (Session& s : SESSIONS) {
    if (CRYPTO_memcmp(s.token.data(), token.data(), 32) == 0 && s.expires > now) hit = &s;
  }
  return hit;
}

void drop_expired_locked(double now) {
  SESSIONS.erase(std::remove_if(SESSIONS.begin(), SESSIONS.end(), [now](const Session& s) { return s.expires <= now; }),
                 SESSIONS.end());
}

// Room for one more: the oldest unbound session goes first, then the one used longest ago.
void make_room_locked() {
  while (SESSIONS.size() >= SESSION_MAX) {
    auto victim = SESSIONS.end();
    for (auto it = SESSIONS.begin(); it != SESSIONS.end(); ++it) {
      if (it->did.empty() && (victim == SESSIONS.end() || it->made < victim->made)) victim = it;
    }
    if (victim == SESSIONS.end()) {
      victim = std::min_element(SESSIONS.begin(), SESSIONS.end(),
                                [](const Session& a, const Session& b) { return a.used < b.used; });
    }
    SESSIONS.erase(victim);
  }
}

// Whether the session s (unbound) may be bound to did: no other live session holds did, or the
// ones that do were last used from the same address (the same phone, paired again).
bool may_bind_locked(const Session& s, std::string_view did, std::string_view ip, double now) {
  for (const Session& o : SESSIONS) {
    if (&o == &s || o.expires <= now || o.did != did) continue;
    if (o.ip.empty() || o.ip != ip) return false;
  }
  return true;
}

std::optional<std::string> fit(const Session& s, std::string_view did) {
  if (did.empty()) return s.did;
  if (!s.did.empty()) {
    if (s.did == did) return s.did;
    return std::nullopt;
  }
  // Unbound: a value that is no device id binds nothing, and the session acts for no device.
  if (!is_device_id(did)) return std::string();
  return std::nullopt;
}

}  // namespace

std::string _make_token() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random generator failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return base::hex_lower(b, sizeof b);
}

bool is_device_id(std::string_view did) {
  if (did.size() < 8 || did.size() > 32) return false;
  return std::all_of(did.begin(), did.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string new_session() {
  std::string token = _make_token();
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  drop_expired_locked(now);
  make_room_locked();
  Session s;
  s.token = token;
  s.expires = now + SESSION_TTL;
  s.made = s.used = ++TICK;
  SESSIONS.push_back(std::move(s));
  return token;
}

std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip) {
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  Session* s = find_locked(token, now);
  if (s == nullptr) return std::nullopt;
  if (s->did.empty() && !did.empty() && is_device_id(did)) {
    if (!may_bind_locked(*s, did, ip, now)) return std::nullopt;
    s->did = std::string(did);
    const std::string kept = s->token;
    // The same phone paired again: its earlier sessions end.
    SESSIONS.erase(std::remove_if(SESSIONS.begin(), SESSIONS.end(),
                                  [&](const Session& o) { return o.did == did && o.token != kept; }),
                   SESSIONS.end());
    s = find_locked(kept, now);
  }
  auto acts = fit(*s, did);
  if (!acts) return std::nullopt;
  s->ip = std::string(ip);
  s->used = ++TICK;
  return acts;
}

std::optional<std::string> session_device(std::string_view token, std::string_view did) {
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  const Session* s = find_locked(token, now);
  if (s == nullptr) return std::nullopt;
  return fit(*s, did);
}

void renew_session(std::string_view token) {
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  if (Session* s = find_locked(token, now)) s->expires = now + SESSION_TTL;
}

std::size_t session_count() {
  std::lock_guard lk(SESSION_LOCK);
  drop_expired_locked(base::now());
  return SESSIONS.size();
}

void reset_sessions() {
  std::lock_guard lk(SESSION_LOCK);
  SESSIONS.clear();
}

}  // namespace meridoka::phones
