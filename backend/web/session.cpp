// The session test and the phone identity of a request.
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/web/app_state.h"
#include "backend/web/handler.h"
#include "backend/runtime/lan.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/runtime/runtime.h"
#include "backend/phones/status.h"

namespace meridoka::web {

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

std::string App::_cookie() { return "qw_sid=" + phones::TOKEN + "; Path=/; Max-Age=604800; SameSite=Lax"; }

bool App::_is_local() const {
  try {
    return phones::is_local_ip(peer_ip_);
  } catch (...) {
    return false;
  }
}

// The PC's own address admits a request only when it is addressed to the PC by name and does not
// come from another site's page: a page in the PC's browser, or a rebound DNS name, must not
// act as the PC.
static bool pc_request_admissible(const App& app) {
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

bool App::_authed() {
  bool ok = false;
  std::string tok = cookie_token(header("Cookie"));
  if (!tok.empty() && phones::token_ok(tok)) {
    ok = true;
  } else {
    std::string k = q1("k");
    if (!k.empty() && phones::token_ok(k)) {
      ok = true;
      _hset("Set-Cookie", _cookie());
    } else if (_is_local() && pc_request_admissible(*this)) {
      ok = true;
      _hset("Set-Cookie", _cookie());
    }
  }
  if (!ok) return false;
  phones::status().admitted(peer_ip_, base::now());
  _note_dev();
  return true;
}

std::string App::_note_dev() {
  if (_is_local()) return {};
  std::string did;
  try {
    did = base::lower(base::strip(q1("d")));
    if (did.empty()) return {};
    phones::note_device(did, q1("dn"), peer_ip_);
  } catch (...) {
  }
  return did;
}

std::string App::_dev_of_query(std::string_view target) {
  Query q = parse_query(target);
  auto it = q.find("d");
  if (it == q.end() || it->second.empty()) return {};
  return base::lower(base::strip(it->second.front()));
}

Json App::_body() {
  std::int64_t n = clen_ ? *clen_ : 0;
  if (n <= 0 || n > 4194304) return Json::object();
  std::string data(std::size_t(n), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    std::int64_t r = read_body(data.data() + got, data.size() - got);
    if (r <= 0) break;
    got += std::size_t(r);
  }
  data.resize(got);
  if (!base::valid_utf8(data)) return Json::object();
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF)
    return Json::object();
  Json v = Json::parse(data, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return Json::object();
  return v;
}

}  // namespace meridoka::web
