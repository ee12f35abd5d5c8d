// The pairing form: reading the typed code within the limits on wrong codes (kept by
// backend/phones/pairing.h) and handing out a session for the right one.
#include "backend/transfer/pair_form.h"

#include <string>

#include "backend/phones/pairing.h"
#include "backend/transfer/upload.h"
#include "backend/http/exchange.h"
#include "backend/pages/pages.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/transfer/peer.h"
#include "backend/phones/sessions.h"
#include "backend/http/request_head.h"

namespace meridoka::transfer {

using http::Exchange;

namespace {

// Holds an attempt's slot; gives it back as a wrong code only when told so (a code was read
// whole and is not the code in force). A form cut short, too long to read or without a code
// tried no code.
struct Slot {
  explicit Slot(std::string ip) : ip_(std::move(ip)) {}
  ~Slot() {
    if (held_) phones::_pair_give_slot(ip_, wrong_);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void wrong_code() { wrong_ = true; }
  bool held_ = true;
  bool wrong_ = false;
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

void _pair_form(http::Exchange& app) {
  const std::string ip = app.peer_ip();
  int wait = phones::_pair_take_slot(ip);
  if (wait > 0) {
    app.close_connection = true;  // the form is not read
    http::Headers extra{{"Retry-After", std::to_string(wait)}};
    return answer_page(app, 429, "尝试次数过多，请稍后再试", &extra);
  }
  Slot slot(ip);
  if (app.has_header("Content-Length") && !base::strip(app.header("Content-Length")).empty() &&
      !app.content_length()) {
    // A length that is no number: the form cannot be read, and no code was tried.
    return answer_page(app, 400, "配对码不正确，请对照电脑端窗口重试");
  }
  std::int64_t n = app.content_length().value_or(0);
  std::string form;
  bool whole = false;  // the form came to its end
  app.set_timeout(PAIR_FORM_TIMEOUT);
  if (n > 0 && n < 4096) {
    form = read_form(app, n);
    whole = form.size() == std::size_t(n);
    form = base::fix_utf8(form);
  }
  drain(app);
  http::Query fields = http::parse_query("?" + form);
  std::string code;
  if (auto it = fields.find("code"); it != fields.end() && !it->second.empty()) code = base::strip(it->second.front());

  if (!whole || code.empty()) {
    // No code was read: nothing is counted against the limits.
    if (!whole) app.close_connection = true;
    return answer_page(app, 403, "配对码不正确，请对照电脑端窗口重试");
  }
  if (phones::code_ok(code)) {
    phones::_pair_clear(ip);
    // Each pairing hands out a session of its own, when the phone may be handed one now.
    phones::MintRefusal why = phones::MintRefusal::none;
    const std::string token = phones::new_session(ip, &why, true);
    if (token.empty()) return answer_page(app, phones::refusal_status(why), phones::refusal_text(why));
    http::Headers extra{{"Location", "/"}, {"Set-Cookie", transfer::_cookie(app, token)}};
    return app._send(302, "", "text/plain", &extra);
  }
  slot.wrong_code();
  answer_page(app, 403, "配对码不正确，请对照电脑端窗口重试");
}

}  // namespace meridoka::transfer
