// The pairing form and the run-wide limit on wrong codes.
#include "backend/transfer/pair_form.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "backend/phones/pairing.h"
#include "backend/transfer/upload.h"
#include "backend/http/exchange.h"
#include "backend/pages/pages.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/transfer/peer.h"
#include "backend/http/request_head.h"

namespace meridoka::transfer {

using http::Exchange;

namespace {

std::mutex PAIR_ALL_LOCK;          // guards PAIR_ALL_FAILS; never held with another lock
std::deque<double> PAIR_ALL_FAILS;  // times of the newest wrong codes of all addresses

void forget_old(double now) {
  while (!PAIR_ALL_FAILS.empty() && now - PAIR_ALL_FAILS.front() >= PAIR_ALL_WINDOW) PAIR_ALL_FAILS.pop_front();
}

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
  return std::max(1, int(PAIR_ALL_WINDOW - (now - PAIR_ALL_FAILS.front())));
}

void _pair_all_note_fail() {
  std::lock_guard<std::mutex> lk(PAIR_ALL_LOCK);
  double now = base::now();
  forget_old(now);
  PAIR_ALL_FAILS.push_back(now);
  while (int(PAIR_ALL_FAILS.size()) > PAIR_ALL_MAX + 1) PAIR_ALL_FAILS.pop_front();
}

void _pair_form(http::Exchange& app) {
  const std::string ip = app.peer_ip();
  int wait = std::max(phones::_pair_retry_after(ip), _pair_all_retry_after());
  if (wait > 0) {
    drain(app);
    http::Headers extra{{"Retry-After", std::to_string(wait)}};
    return answer_page(app, 429, "尝试次数过多，请稍后再试", &extra);
  }
  if (app.has_header("Content-Length") && !base::strip(app.header("Content-Length")).empty() &&
      !app.content_length()) {
    // A length that is no number: the form cannot be read, and no code was tried.
    return answer_page(app, 400, "配对码不正确，请对照电脑端窗口重试");
  }
  std::int64_t n = app.content_length().value_or(0);
  std::string form;
  if (n > 0 && n < 4096) form = base::fix_utf8(read_form(app, n));
  drain(app);
  http::Query fields = http::parse_query("?" + form);
  std::string code;
  if (auto it = fields.find("code"); it != fields.end() && !it->second.empty()) code = base::strip(it->second.front());

  if (phones::code_ok(code)) {
    phones::_pair_clear(ip);
    http::Headers extra{{"Location", "/"}, {"Set-Cookie", transfer::_cookie(app)}};
    return app._send(302, "", "text/plain", &extra);
  }
  phones::_pair_note_fail(ip);
  _pair_all_note_fail();
  answer_page(app, 403, "配对码不正确，请对照电脑端窗口重试");
}

}  // namespace meridoka::transfer
