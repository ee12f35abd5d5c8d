// The session gate.
#include "backend/api/session.h"

#include <exception>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/http/exchange.h"
#include "backend/phones/status.h"
#include "backend/transfer/peer.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/runtime/runtime.h"
#include "backend/phones/status.h"

namespace meridoka::api {

namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The 32 digits of the first "qw_sid=" that is followed by 32 lower-case hex digits, or "".
std::string cookie_token(std::string_view cookie) {
  static constexpr std::string_view KEY = "qw_sid=";
  std::size_t pos = 0;
  while ((pos = cookie.find(KEY, pos)) != std::string_view::npos) {
    std::size_t start = pos + KEY.size();
    if (cookie.size() - start >= 32) {
      bool all = true;
      for (std::size_t i = 0; i < 32 && all; ++i) all = lower_hex(cookie[start + i]);
      if (all) return std::string(cookie.substr(start, 32));
    }
    pos += 1;
  }
  return {};
}

}  // namespace

bool _authed(http::Exchange& ex) {
  bool ok = false;
  std::string tok = cookie_token(ex.header("Cookie"));
  if (!tok.empty() && phones::token_ok(tok)) {
    // A page of another site or port cannot change anything with the phone's cookie.
    ok = !transfer::_cross_site_change(ex);
  } else {
    std::string k = ex.q1("k");
    if (!k.empty() && phones::token_ok(k)) {
      ok = true;
      if (transfer::_hands_cookie(ex)) ex._hset("Set-Cookie", transfer::_cookie(ex));
    } else if (transfer::_is_pc(ex)) {
      // The PC needs no session, and is never handed one.
      ok = true;
    }
  }
  if (!ok) return false;
  phones::status().admitted(ex.peer_ip(), base::now());
  _note_dev(ex);
  return true;
}

std::string _note_dev(http::Exchange& ex) {
  if (transfer::_is_local(ex)) return {};
  std::string did;
  try {
    did = base::lower(base::strip(ex.q1("d")));
    if (did.empty()) return {};
    phones::note_device(did, ex.q1("dn"), ex.peer_ip());
  } catch (const std::exception& e) {
    // The request is admitted all the same; the phone is only not noted as online.
    base::log_line(std::string("noting a phone failed: ") + e.what());
  }
  return did;
}

}  // namespace meridoka::api
