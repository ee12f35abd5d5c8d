// Pairing secrets, the failure limits of the backup code with the attempts in flight, and the
// QR links.
#include "backend/phones/pairing.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "backend/runtime/lan.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/random.h"
#include "base/unicode.h"

namespace meridoka::phones {

namespace {

// Per client address, the times of its recent failed code attempts, oldest first.
std::map<std::string, std::vector<double>> PAIR_FAILS;
std::mutex PAIR_LOCK;  // guards PAIR_FAILS; taken alone or inside PAIR_SLOT_LOCK

bool all_of_set(std::string_view s, bool (*ok)(char)) { return std::all_of(s.begin(), s.end(), ok); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || ascii_digit(c) || c == '-' || c == '_';
}

// Compares in constant time for values of the secret's length.
bool equal_secret(std::string_view v, const std::string& secret) {
  if (v.empty() || v.size() != secret.size()) return false;
  return CRYPTO_memcmp(v.data(), secret.data(), v.size()) == 0;
}

bool same_secret(std::string_view value, const std::string& secret) { return equal_secret(base::strip(value), secret); }

// Keeps the failures of one list that are younger than the window. A time later than now (the
// clock was set back) counts as now, so that no wait exceeds the window.
void keep_recent(std::vector<double>& times, double now) {
  std::vector<double> kept;
  for (double t : times) {
    t = std::min(t, now);
    if (now - t < PAIR_RATE_WINDOW) kept.push_back(t);
  }
  times.swap(kept);
}

}  // namespace

std::string _make_code() {
  std::string v = base::strip(base::env_or("TALVERNIX_CODE", ""));
  if (v.size() == 6 && all_of_set(v, ascii_digit)) return v;
  std::string out;
  for (int i = 0; i < 6; ++i) out.push_back(static_cast<char>('0' + base::random_below(10)));
  return out;
}

std::string _make_pair() {
  std::string v = base::strip(base::env_or("TALVERNIX_PAIR", ""));
  if (v.size() >= 12 && v.size() <= 128 && all_of_set(v, token_char)) return v;
  return base::token_urlsafe(12);
}

const std::string PAIR = _make_pair();

bool pair_ok(std::string_view value) { return same_secret(value, PAIR); }
bool code_ok(std::string_view value) { return same_secret(value, current_code()); }

int _pair_retry_after(std::string_view ip) {
  double now = base::now();
  std::lock_guard lk(PAIR_LOCK);
  auto it = PAIR_FAILS.find(std::string(ip));
  if (it == PAIR_FAILS.end()) return 0;
  keep_recent(it->second, now);
  if (it->second.empty()) {
    PAIR_FAILS.erase(it);
    return 0;
  }
  if (static_cast<int>(it->second.size()) < PAIR_RATE_MAX) return 0;
  double left = PAIR_RATE_WINDOW - (now - it->second.front());
  return std::max(1, static_cast<int>(std::trunc(left)));
}

void _pair_note_fail(std::string_view ip) {
  double now = base::now();
  std::lock_guard lk(PAIR_LOCK);
  auto& times = PAIR_FAILS[std::string(ip)];
  keep_recent(times, now);
  times.push_back(now);
  if (times.size() > static_cast<std::size_t>(PAIR_RATE_MAX))
    times.erase(times.begin(), times.end() - PAIR_RATE_MAX);
}

void _pair_clear(std::string_view ip) {
  std::lock_guard lk(PAIR_LOCK);
  PAIR_FAILS.erase(std::string(ip));
}

namespace {
std::string link(const char* route) {
  return "http://" + runtime::run().LAN_IP + ":" + std::to_string(runtime::run().PORT.load()) + route + PAIR;
}
}  // namespace

namespace {
std::mutex CODE_LOCK;                 // guards CODE_NOW; no other lock is taken while it is held
std::string CODE_NOW = _make_code();  // the backup code in force
std::mutex LISTENER_LOCK;             // guards CODE_LISTENER; no other lock is taken while it is held
std::function<void(const std::string&)> CODE_LISTENER;

std::string random_code() {
  std::string out;
  for (int i = 0; i < 6; ++i) out.push_back(static_cast<char>('0' + base::random_below(10)));
  return out;
}
}  // namespace

std::string current_code() {
  std::lock_guard lk(CODE_LOCK);
  return CODE_NOW;
}

std::string renew_code() {
  std::string fresh;
  {
    std::lock_guard lk(CODE_LOCK);
    do fresh = random_code();
    while (fresh == CODE_NOW);
    CODE_NOW = fresh;
  }
  base::log_line("pairing code renewed: too many wrong codes from all addresses");
  std::function<void(const std::string&)> tell;
  {
    std::lock_guard lk(LISTENER_LOCK);
    tell = CODE_LISTENER;
  }
  if (tell) {
    try {
      tell(fresh);
    } catch (...) {
      base::log_swallowed("telling of the renewed pairing code");
    }
  }
  return fresh;
}

void set_code_renewed_listener(std::function<void(const std::string& code)> listener) {
  std::lock_guard lk(LISTENER_LOCK);
  CODE_LISTENER = std::move(listener);
}

namespace {

std::mutex PAIR_ALL_LOCK;  // guards the two below; taken alone or inside PAIR_SLOT_LOCK
struct WrongCode {
  double at;
  std::string ip;
};
std::deque<WrongCode> PAIR_ALL_FAILS;  // the newest wrong codes of all addresses
// Addresses whose wrong codes tripped the limit of all addresses, and when they may try again:
// a renewed code is not handed straight back to the addresses that guessed at the last one.
std::map<std::string, double> PAIR_BENCHED;

std::mutex PAIR_SLOT_LOCK;  // guards the two below; taken with no other lock held
std::map<std::string, int> PAIR_IN_FLIGHT;
int PAIR_IN_FLIGHT_ALL = 0;

void forget_old(double now) {
  while (!PAIR_ALL_FAILS.empty() && now - PAIR_ALL_FAILS.front().at >= PAIR_ALL_WINDOW) PAIR_ALL_FAILS.pop_front();
  std::erase_if(PAIR_BENCHED, [now](const auto& b) { return b.second <= now; });
}

// Seconds until ip may try again after helping to trip the limit of all addresses, or 0.
int benched_for(const std::string& ip) {
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  double now = base::now();
  forget_old(now);
  auto it = PAIR_BENCHED.find(ip);
  return it == PAIR_BENCHED.end() ? 0 : std::max(1, int(it->second - now + 0.999));
}

// Failures of an address within the per-address window.
int recent_fails(const std::string& ip, double now) {
  std::lock_guard<std::mutex> lk(PAIR_LOCK);
  auto it = PAIR_FAILS.find(ip);
  if (it == PAIR_FAILS.end()) return 0;
  int n = 0;
  for (double t : it->second) n += now - t < PAIR_RATE_WINDOW ? 1 : 0;
  return n;
}

int all_fails(double now) {
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  forget_old(now);
  return int(PAIR_ALL_FAILS.size());
}

}  // namespace

int _pair_all_retry_after() {
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  double now = base::now();
  forget_old(now);
  if (int(PAIR_ALL_FAILS.size()) <= PAIR_ALL_MAX) return 0;
  return std::max(1, int(PAIR_ALL_WINDOW - (now - PAIR_ALL_FAILS.front().at)));
}

bool _pair_all_note_fail(const std::string& ip) {
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  double now = base::now();
  forget_old(now);
  PAIR_ALL_FAILS.push_back({now, ip});
  while (int(PAIR_ALL_FAILS.size()) > PAIR_ALL_MAX + 1) PAIR_ALL_FAILS.pop_front();
  return int(PAIR_ALL_FAILS.size()) > PAIR_ALL_MAX;
}

std::string _pair_all_renew() {
  // The new code first: should drawing it fail, the count stays and the form stays closed.
  std::string fresh = renew_code();
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  double until = base::now() + PAIR_ALL_WINDOW;
  for (const auto& f : PAIR_ALL_FAILS) PAIR_BENCHED[f.ip] = until;
  PAIR_ALL_FAILS.clear();
  return fresh;
}

int _pair_take_slot(const std::string& ip) {
  std::lock_guard<std::mutex> lk(PAIR_SLOT_LOCK);
  int wait = std::max({_pair_retry_after(ip), _pair_all_retry_after(), benched_for(ip)});
  if (wait > 0) return wait;
  const double now = base::now();
  int& mine = PAIR_IN_FLIGHT[ip];
  if (mine >= PAIR_CONCURRENT_PER_ADDRESS || PAIR_IN_FLIGHT_ALL >= PAIR_CONCURRENT_ALL ||
      recent_fails(ip, now) + mine >= PAIR_RATE_MAX || all_fails(now) + PAIR_IN_FLIGHT_ALL > PAIR_ALL_MAX) {
    if (mine == 0) PAIR_IN_FLIGHT.erase(ip);
    return 1;
  }
  ++mine;
  ++PAIR_IN_FLIGHT_ALL;
  return 0;
}

void _pair_give_slot(const std::string& ip, bool wrong_code) {
  std::lock_guard<std::mutex> lk(PAIR_SLOT_LOCK);
  if (wrong_code) {
    _pair_note_fail(ip);
    if (_pair_all_note_fail(ip)) {
      try {
        _pair_all_renew();
      } catch (...) {
        // Called from the destructor of the pairing form's slot: the form then stays closed as
        // the count says.
        base::log_swallowed("renewing the pairing code");
      }
    }
  }
  auto it = PAIR_IN_FLIGHT.find(ip);
  if (it != PAIR_IN_FLIGHT.end() && --it->second <= 0) PAIR_IN_FLIGHT.erase(it);
  --PAIR_IN_FLIGHT_ALL;
}

std::optional<std::size_t> pair_fails_kept_for_test(std::string_view ip) {
  std::lock_guard lk(PAIR_LOCK);
  auto it = PAIR_FAILS.find(std::string(ip));
  if (it == PAIR_FAILS.end()) return std::nullopt;
  return it->second.size();
}

void reset_pair_fails_for_test() {
  std::lock_guard lk(PAIR_LOCK);
  PAIR_FAILS.clear();
}

std::string share_url() { return link("/s/"); }
std::string grab_url() { return link("/g/"); }

}  // namespace meridoka::phones
