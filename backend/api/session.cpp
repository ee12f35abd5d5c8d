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

// The host part of a Host header value: "[::1]:8765" gives "[::1]", "name:80" gives "name".
std::string host_part(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  auto colon = host.find(':');
  return std::string(host.substr(0, colon));
}

}  // namespace

// The PC's own address admits a request only when it is addressed to the PC by name and does not
// come from another site's page: a page in the PC's browser, or a rebound DNS name, must not
// act as the PC.
static bool pc_request_admissible(const http::Exchange& app) {
  if (app.has_header("Host")) {
    std::string host = base::ascii_lower(host_part(app.header("Host")));
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != runtime::LAN_IP) return false;
  }
  if (base::ascii_lower(base::strip(app.header("Sec-Fetch-Site"))) == "cross-site") return false;
  if (app.has_header("Origin")) {
    std::string own = std::string(app.is_tls() ? "https://" : "http://") + app.header("Host");
    if (app.header("Origin") != own) return false;
  }
  return true;
}

bool _authed(http::Exchange& ex) {
  bool ok = false;
  std::string tok = cookie_token(ex.header("Cookie"));
  if (!tok.empty() && phones::token_ok(tok)) {
    ok = true;
  } else {
    std::string k = ex.q1("k");
    if (!k.empty() && phones::token_ok(k)) {
      ok = true;
      ex._hset("Set-Cookie", transfer::_cookie());
    } else if (transfer::_is_local(ex) && pc_request_admissible(ex)) {
      ok = true;
      ex._hset("Set-Cookie", transfer::_cookie());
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
