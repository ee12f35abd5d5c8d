// The phones' sessions, kept in memory under one lock.
#include "backend/phones/sessions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "backend/store/folders.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/escape.h"
#include "base/json_file.h"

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
  double made_at = 0;      // epoch seconds of its making
  double used_at = 0;      // epoch seconds of its latest use
};

// The digest of a device's key and when the id was last bound with it.
struct DeviceKey {
  std::string digest;  // SHA-256 of the key, lower-case hex
  double bound = 0;
};

// Keys kept at most: a further one ends the key of the id bound longest ago that no live
// session holds.
constexpr std::size_t DEVICE_KEYS_MAX = 4096;

// SESSION_LOCK guards everything below but KEY_FILE_LOCK's own; it is let go before the key
// file is written, under KEY_FILE_LOCK (taken with no other lock held).
std::mutex SESSION_LOCK;
std::vector<Session> SESSIONS;
std::uint64_t TICK = 0;
std::map<std::string, DeviceKey, std::less<>> KEYS;  // device id to its key
bool KEYS_READ = false;
std::uint64_t KEYS_VERSION = 0;  // grows with every change of KEYS
std::mutex KEY_FILE_LOCK;        // guards KEYS_WRITTEN and the file
std::uint64_t KEYS_WRITTEN = 0;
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

// Ends the bound session used longest ago that `pick` accepts; false when there is none.
template <class Pick>
bool end_least_used_bound_locked(Pick pick) {
  auto victim = SESSIONS.end();
  for (auto it = SESSIONS.begin(); it != SESSIONS.end(); ++it) {
    if (it->did.empty() || !pick(*it)) continue;
    if (victim == SESSIONS.end() || it->used < victim->used) victim = it;
  }
  if (victim == SESSIONS.end()) return false;
  SESSIONS.erase(victim);
  return true;
}

// Room for one more from ip: the address's own oldest unbound session goes when it holds
// SESSION_UNBOUND_PER_ADDRESS (only one older than the grace: with none, the mint is too
// often); then, with the table full, the oldest unbound one of any address, and for a pairing
// the bound one unused for longest past SESSION_KEEP_USED.
MintRefusal make_room_locked(std::string_view ip, double now, bool pairing) {
  if (!ip.empty()) {
    auto unbound_of_ip = [&](const Session& s) { return s.did.empty() && s.made_ip == ip; };
    while (std::count_if(SESSIONS.begin(), SESSIONS.end(), unbound_of_ip) >= SESSION_UNBOUND_PER_ADDRESS) {
      if (!end_oldest_unbound_locked(
              [&](const Session& s) { return s.made_ip == ip && now - s.made_at >= SESSION_UNBOUND_GRACE; }))
        return MintRefusal::too_often;
    }
  }
  while (SESSIONS.size() >= SESSION_MAX) {
    if (end_oldest_unbound_locked([](const Session&) { return true; })) continue;
    if (!pairing || !end_least_used_bound_locked([&](const Session& s) { return now - s.used_at >= SESSION_KEEP_USED; }))
      return MintRefusal::full;
  }
  return MintRefusal::none;
}

std::string digest_hex(std::string_view key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(key.data(), key.size(), md, &n, EVP_sha256(), nullptr) != 1) throw std::runtime_error("digest failed");
  return base::hex_lower(md, n);
}

std::filesystem::path key_file() { return store::folders().DATA / "devkeys.json"; }

// Reads the key file once (a file that cannot be read as a whole reads as no keys).
void read_keys_locked() {
  if (KEYS_READ) return;
  KEYS_READ = true;
  try {
    const base::JsonRead r = base::read_json_file(key_file());
    if (!r.ok() || !r.value.is_object()) return;
    for (const auto& [did, rec] : r.value.items()) {
      if (!is_device_id(did) || !rec.is_object()) continue;
      const auto d = rec.find("sha256");
      const auto b = rec.find("bound");
      if (d == rec.end() || !d->is_string() || d->get_ref<const std::string&>().size() != 64) continue;
      KEYS[did] = DeviceKey{d->get<std::string>(), b != rec.end() && b->is_number() ? b->get<double>() : 0.0};
    }
  } catch (...) {
    base::log_swallowed("reading the device keys");
  }
}

// Keeps a new key for did, ending the key bound longest ago that no live session holds when
// the table of keys is full.
void keep_key_locked(const std::string& did, std::string digest, double now) {
  if (!KEYS.contains(did) && KEYS.size() >= DEVICE_KEYS_MAX) {
    auto victim = KEYS.end();
    for (auto it = KEYS.begin(); it != KEYS.end(); ++it) {
      const bool live = std::any_of(SESSIONS.begin(), SESSIONS.end(), [&](const Session& s) { return s.did == it->first; });
      if (!live && (victim == KEYS.end() || it->second.bound < victim->second.bound)) victim = it;
    }
    if (victim != KEYS.end()) KEYS.erase(victim);
  }
  KEYS[did] = DeviceKey{std::move(digest), now};
  ++KEYS_VERSION;
}

// Writes the keys as of now, unless a later version was written already. Takes SESSION_LOCK
// for the copy, then KEY_FILE_LOCK with nothing held.
void write_keys() {
  Json doc = Json::object();
  std::uint64_t version = 0;
  {
    std::lock_guard lk(SESSION_LOCK);
    version = KEYS_VERSION;
    for (const auto& [did, k] : KEYS) doc[did] = Json{{"sha256", k.digest}, {"bound", k.bound}};
  }
  std::lock_guard lk(KEY_FILE_LOCK);
  if (version <= KEYS_WRITTEN) return;
  std::error_code ec;
  std::filesystem::create_directories(key_file().parent_path(), ec);
  auto [ok, err] = base::write_json_file(key_file(), doc, 1);
  if (ok) {
    KEYS_WRITTEN = version;
  } else {
    base::log_line("the device keys could not be written: " + err);
  }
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

bool is_device_key(std::string_view key) {
  return key.size() == 32 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_device_id(std::string_view did) {
  if (did.size() < 8 || did.size() > 32) return false;
  return std::all_of(did.begin(), did.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string new_session(std::string_view ip, MintRefusal* why, bool pairing) {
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
  if (MintRefusal r = make_room_locked(ip, now, pairing); r != MintRefusal::none) {
    if (why) *why = r;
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
  s.made_at = s.used_at = now;
  SESSIONS.push_back(std::move(s));
  return token;
}

std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip) {
  bool live = false;
  return use_session(token, did, ip, live);
}

std::optional<std::string> use_session(std::string_view token, std::string_view did, std::string_view ip, bool& live,
                                       BindProof* proof) {
  const double now = base::now();
  bool keys_changed = false;
  std::optional<std::string> acts;
  {
    std::lock_guard lk(SESSION_LOCK);
    Session* s = find_locked(token, now);
    live = s != nullptr;
    if (s == nullptr) return std::nullopt;
    // A request whose answer cannot hand a key to the page (a link the browser opens) binds
    // nothing: while unbound, its session acts as no device.
    const bool binds = proof && proof->may_issue;
    if (s->did.empty() && !did.empty() && is_device_id(did) && binds) {
      read_keys_locked();
      const std::string id(did);
      auto held = KEYS.find(id);
      if (held != KEYS.end()) {
        // The id is held: only its key binds it, from whatever address.
        const std::string brought = proof && is_device_key(proof->key) ? digest_hex(proof->key) : std::string();
        if (brought.size() != held->second.digest.size() ||
            CRYPTO_memcmp(brought.data(), held->second.digest.data(), brought.size()) != 0) {
          if (proof) proof->held = true;
          return std::nullopt;
        }
        held->second.bound = now;
      } else {
        // The first bind of an id hands its page a key.
        proof->issued = _make_token();
        keep_key_locked(id, digest_hex(proof->issued), now);
        keys_changed = true;
      }
      s->did = id;
      const std::string kept = s->token, made_ip = s->made_ip;
      // The same phone paired again: its earlier sessions end.
      SESSIONS.erase(std::remove_if(SESSIONS.begin(), SESSIONS.end(),
                                    [&](const Session& o) { return o.did == did && o.token != kept; }),
                     SESSIONS.end());
      // An address holds a bounded number of bound sessions: its least used one goes.
      if (!made_ip.empty()) {
        auto bound_of_ip = [&](const Session& o) { return !o.did.empty() && o.made_ip == made_ip; };
        while (std::count_if(SESSIONS.begin(), SESSIONS.end(), bound_of_ip) > SESSION_BOUND_PER_ADDRESS) {
          if (!end_least_used_bound_locked([&](const Session& o) { return o.made_ip == made_ip && o.token != kept; }))
            break;
        }
      }
      s = find_locked(kept, now);
    }
    acts = s->did.empty() && !binds && is_device_id(did) ? std::optional<std::string>(std::string()) : fit(*s, did);
    if (acts) {
      if (s->ip != ip) s->ip.assign(ip);
      s->used = ++TICK;
      s->used_at = now;
      s->presented = true;
    }
  }
  if (keys_changed) write_keys();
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
  s->used = ++TICK;
  s->used_at = now;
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
  KEYS.clear();
  KEYS_READ = false;
}

}  // namespace meridoka::phones
