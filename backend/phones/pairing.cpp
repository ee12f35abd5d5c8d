// Pairing secrets, the failure limit of the backup code, and the QR links.
#include "backend/phones/pairing.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "backend/runtime/lan.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/random.h"
#include "base/unicode.h"

namespace meridoka::phones {

namespace {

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

std::string _make_token() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random generator failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

const std::string PAIR = _make_pair();
const std::string TOKEN = _make_token();

bool pair_ok(std::string_view value) { return same_secret(value, PAIR); }
bool code_ok(std::string_view value) { return same_secret(value, current_code()); }
bool token_ok(std::string_view value) { return equal_secret(value, TOKEN); }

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
  return "http://" + runtime::LAN_IP + ":" + std::to_string(runtime::PORT.load()) + route + PAIR;
}
}  // namespace

namespace {
std::mutex CODE_LOCK;                 // guards CODE_NOW; never held with another lock
std::string CODE_NOW = _make_code();  // the backup code in force
std::mutex LISTENER_LOCK;             // guards CODE_LISTENER; taken after CODE_LOCK is released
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

std::string share_url() { return link("/s/"); }
std::string grab_url() { return link("/g/"); }

}  // namespace meridoka::phones
