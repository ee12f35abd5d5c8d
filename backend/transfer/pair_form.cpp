// The pairing form and the run-wide limit on wrong codes, which renews the code when it trips.
#include "backend/transfer/pair_form.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "backend/phones/pairing.h"
#include "backend/transfer/upload.h"
#include "backend/http/exchange.h"
#include "backend/pages/pages.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/transfer/peer.h"
#include "backend/phones/sessions.h"
#include "backend/http/request_head.h"

namespace meridoka::transfer {

using http::Exchange;

namespace {

std::mutex PAIR_ALL_LOCK;  // guards the two below; taken alone or inside PAIR_SLOT_LOCK
                           // (never together with the code's own lock)
struct WrongCode {
  double at;
  std::string ip;
};
std::deque<WrongCode> PAIR_ALL_FAILS;  // the newest wrong codes of all addresses
// Addresses whose wrong codes tripped the limit of all addresses, and when they may try again:
// a renewed code is not handed straight back to the addresses that guessed at the last one.
std::map<std::string, double> PAIR_BENCHED;

// Attempts in flight: each takes its slot before its form is read and gives it back with its
// outcome, so attempts sent at once are counted against the limits as if they had failed.
std::mutex PAIR_SLOT_LOCK;  // guards the two below; taken before phones::PAIR_LOCK and PAIR_ALL_LOCK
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
  std::lock_guard<std::mutex> lk(phones::PAIR_LOCK);
  auto it = phones::PAIR_FAILS.find(ip);
  if (it == phones::PAIR_FAILS.end()) return 0;
  int n = 0;
  for (double t : it->second) n += now - t < phones::PAIR_RATE_WINDOW ? 1 : 0;
  return n;
}

int all_fails(double now) {
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  forget_old(now);
  return int(PAIR_ALL_FAILS.size());
}

// Takes a slot for an attempt from ip: 0, or the seconds to wait when the limits leave none.
int take_slot(const std::string& ip) {
  std::lock_guard<std::mutex> lk(PAIR_SLOT_LOCK);
  int wait = std::max({phones::_pair_retry_after(ip), _pair_all_retry_after(), benched_for(ip)});
  if (wait > 0) return wait;
  const double now = base::now();
  int& mine = PAIR_IN_FLIGHT[ip];
  if (mine >= PAIR_CONCURRENT_PER_ADDRESS || PAIR_IN_FLIGHT_ALL >= PAIR_CONCURRENT_ALL ||
      recent_fails(ip, now) + mine >= phones::PAIR_RATE_MAX || all_fails(now) + PAIR_IN_FLIGHT_ALL > PAIR_ALL_MAX) {
    if (mine == 0) PAIR_IN_FLIGHT.erase(ip);
    return 1;
  }
  ++mine;
  ++PAIR_IN_FLIGHT_ALL;
  return 0;
}

// Gives the slot back with the attempt's outcome (a wrong code counts under the same lock). The
// wrong code that trips the limit of all addresses renews the code under this lock too, so no
// attempt is refused for the old code's failures once the new one is in force.
void give_slot(const std::string& ip, bool wrong_code) {
  std::lock_guard<std::mutex> lk(PAIR_SLOT_LOCK);
  if (wrong_code) {
    phones::_pair_note_fail(ip);
    if (_pair_all_note_fail(ip)) {
      try {
        _pair_all_renew();
      } catch (...) {
        // Runs inside a slot's destructor: the form then stays closed as the count says.
        base::log_swallowed("renewing the pairing code");
      }
    }
  }
  auto it = PAIR_IN_FLIGHT.find(ip);
  if (it != PAIR_IN_FLIGHT.end() && --it->second <= 0) PAIR_IN_FLIGHT.erase(it);
  --PAIR_IN_FLIGHT_ALL;
}

// Holds an attempt's slot; gives it back as a wrong code unless told otherwise.
struct Slot {
  explicit Slot(std::string ip) : ip_(std::move(ip)) {}
  ~Slot() {
    if (held_) give_slot(ip_, wrong_);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void right_code() { wrong_ = false; }
  void no_attempt() { wrong_ = false; }
  bool held_ = true;
  bool wrong_ = true;
  std::string ip_;
};

void answer_page(http::Exchange& app, int code, const char* message, const http::Headers* extra = nullptr) {
  app._send(code, pages::pair_page(message), "text/html; charset=utf-8", extra);
}

// Reads exactly n body bytes (fewer when the phone closes first).
std::string read_form(http::Exchange& app, std::int64_t n) {
  std::string out(std::size_t(n), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    std::int64_t k = app.read_body(out.data() + got, out.size() - got);
    if (k <= 0) break;
    got += std::size_t(k);
  }
  out.resize(got);
  return out;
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
  std::string fresh = phones::renew_code();
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  double until = base::now() + PAIR_ALL_WINDOW;
  for (const auto& f : PAIR_ALL_FAILS) PAIR_BENCHED[f.ip] = until;
  PAIR_ALL_FAILS.clear();
  return fresh;
}

void _pair_form(http::Exchange& app) {
  const std::string ip = app.peer_ip();
  int wait = take_slot(ip);
  if (wait > 0) {
    app.close_connection = true;  // the form is not read
    http::Headers extra{{"Retry-After", std::to_string(wait)}};
    return answer_page(app, 429, "尝试次数过多，请稍后再试", &extra);
  }
  Slot slot(ip);
  if (app.has_header("Content-Length") && !base::strip(app.header("Content-Length")).empty() &&
      !app.content_length()) {
    // A length that is no number: the form cannot be read, and no code was tried.
    slot.no_attempt();
    return answer_page(app, 400, "配对码不正确，请对照电脑端窗口重试");
  }
  std::int64_t n = app.content_length().value_or(0);
  std::string form;
  app.set_timeout(PAIR_FORM_TIMEOUT);
  if (n > 0 && n < 4096) form = base::fix_utf8(read_form(app, n));
  drain(app);
  http::Query fields = http::parse_query("?" + form);
  std::string code;
  if (auto it = fields.find("code"); it != fields.end() && !it->second.empty()) code = base::strip(it->second.front());

  if (phones::code_ok(code)) {
    slot.right_code();
    phones::_pair_clear(ip);
    // Each pairing hands out a session of its own, when the phone may be handed one now.
    phones::MintRefusal why = phones::MintRefusal::none;
    const std::string token = phones::new_session(ip, &why);
    if (token.empty()) return answer_page(app, phones::refusal_status(why), phones::refusal_text(why));
    http::Headers extra{{"Location", "/"}, {"Set-Cookie", transfer::_cookie(app, token)}};
    return app._send(302, "", "text/plain", &extra);
  }
  answer_page(app, 403, "配对码不正确，请对照电脑端窗口重试");
}

}  // namespace meridoka::transfer
