// The phones' sessions, kept in memory under one lock.
#include "backend/phones/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <map>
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
  std::string made_ip;  // the address it was handed to ("" for the PC)
  bool presented = false;  // brought back at least once (a browser holds it)
  double expires = 0;   // epoch seconds
  std::uint64_t made = 0;  // order of making
  std::uint64_t used = 0;  // order of the latest use
};

std::mutex SESSION_LOCK;  // guards the three below; never held with another lock
std::vector<Session> SESSIONS;
std::uint64_t TICK = 0;
// Per address, the sessions it may still be handed (refilled over time) as of `at`.
struct Allowance {
  double left = SESSION_MINT_BURST;
  double at = 0;
};
std::map<std::string, Allowance, std::less<>> MINTED;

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

// Refills every address's allowance up to now, and forgets the addresses whose allowance is
// whole again.
void refill_mints_locked(double now) {
  for (auto it = MINTED.begin(); it != MINTED.end();) {
    Allowance& a = it->second;
    a.left = std::min<double>(SESSION_MINT_BURST, a.left + std::max(0.0, now - a.at) / SESSION_MINT_GAP);
    a.at = now;
    it = a.left >= SESSION_MINT_BURST ? MINTED.erase(it) : std::next(it);
  }
}

// Ends the oldest unbound session that `pick` accepts, one never brought back before one that
// was; false when there is none.
template <class Pick>
bool end_oldest_unbound_locked(Pick pick) {
  auto victim = SESSIONS.end();
  for (auto it = SESSIONS.begin(); it != SESSIONS.end(); ++it) {
    if (!it->did.empty() || !pick(*it)) continue;
    if (victim == SESSIONS.end() || (!it->presented && victim->presented) ||
        (it->presented == victim->presented && it->made < victim->made))
      victim = it;
  }
  if (victim == SESSIONS.end()) return false;
  SESSIONS.erase(victim);
  return true;
}

// Room for one more from ip: the address's own oldest unbound session goes when it holds
// SESSION_UNBOUND_PER_ADDRESS; then, with the table full, the oldest unbound one of any
// address. False when every place holds a bound session.
bool make_room_locked(std::string_view ip) {
  if (!ip.empty()) {
    auto unbound_of_ip = [](const Session& s, std::string_view a) { return s.did.empty() && s.made_ip == a; };
    while (std::count_if(SESSIONS.begin(), SESSIONS.end(), [&](const Session& s) { return unbound_of_ip(s, ip); }) >=
           SESSION_UNBOUND_PER_ADDRESS) {
      if (!end_oldest_unbound_locked([&](const Session& s) { return s.made_ip == ip; })) break;
    }
  }
  while (SESSIONS.size() >= SESSION_MAX) {
    if (!end_oldest_unbound_locked([](const Session&) { return true; })) return false;
  }
  return true;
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

const char* refusal_text(MintRefusal why) {
  return why == MintRefusal::full ? "电脑上已配对的手机太多，暂时不能再配对新的手机"
                                  : "配对太频繁，请稍后再扫码";
}

int refusal_status(MintRefusal why) { return why == MintRefusal::full ? 503 : 429; }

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

std::string new_session(std::string_view ip, MintRefusal* why) {
  if (why) *why = MintRefusal::none;
  std::string token = _make_token();
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  drop_expired_locked(now);
  refill_mints_locked(now);
  if (!ip.empty()) {
    auto it = MINTED.find(ip);
    if (it != MINTED.end() && it->second.left < 1.0) {
      if (why) *why = MintRefusal::too_often;
      return {};
    }
  }
  if (!make_room_locked(ip)) {
    if (why) *why = MintRefusal::full;
    return {};
  }
  if (!ip.empty()) {
    auto [it, fresh] = MINTED.try_emplace(std::string(ip));
    if (fresh) it->second.at = now;
    it->second.left -= 1.0;
  }
  Session s;
  s.token = token;
  s.made_ip = std::string(ip);
  s.expires = now + SESSION_TTL;
  s.made = s.used = ++TICK;
  SESSIONS.push_back(std::move(s));
  return token;
}

std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip) {
  bool live = false;
  return use_session(token, did, ip, live);
}

std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip, bool& live) {
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  Session* s = find_locked(token, now);
  live = s != nullptr;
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
  if (s->ip != ip) s->ip.assign(ip);
  s->used = ++TICK;
  s->presented = true;
  return acts;
}

std::optional<std::string> session_device(std::string_view token, std::string_view did) {
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  const Session* s = find_locked(token, now);
  if (s == nullptr) return std::nullopt;
  return fit(*s, did);
}

namespace {

// A link's token: a bound session fits did as ever; an unbound one acts as no device.
std::optional<std::string> link_fit(const Session& s, std::string_view did) {
  if (s.did.empty()) return std::string();
  return fit(s, did);
}

}  // namespace

std::optional<std::string> use_link(std::string_view token, std::string_view did) {
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  Session* s = find_locked(token, now);
  if (s == nullptr) return std::nullopt;
  auto acts = link_fit(*s, did);
  if (!acts) return std::nullopt;
  // Whoever holds a link is not the phone: the address its session was last used from (the one
  // that may pair as this phone again) stays the phone's own.
  s->used = ++TICK;
  s->presented = true;
  return acts;
}

std::optional<std::string> link_device(std::string_view token, std::string_view did) {
  const double now = base::now();
  std::lock_guard lk(SESSION_LOCK);
  const Session* s = find_locked(token, now);
  if (s == nullptr) return std::nullopt;
  return link_fit(*s, did);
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
  MINTED.clear();
}

}  // namespace meridoka::phones
