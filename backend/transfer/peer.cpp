// The phone identity of a request.
#include "backend/transfer/peer.h"

#include <exception>

#include "backend/http/exchange.h"
#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/http/request_head.h"

namespace meridoka::transfer {

std::string _cookie(const http::Exchange& ex) {
  std::string c = "qw_sid=" + phones::TOKEN + "; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly";
  if (ex.is_tls()) c += "; Secure";
  return c;
}

namespace {

// The host part of a Host header value: "[::1]:8765" gives "[::1]", "name:80" gives "name".
std::string host_part(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  auto colon = host.find(':');
  return std::string(host.substr(0, colon));
}

std::string fetch_site(const http::Exchange& ex) { return base::ascii_lower(base::strip(ex.header("Sec-Fetch-Site"))); }

bool own_origin(const http::Exchange& ex) {
  return ex.header("Origin") == std::string(ex.is_tls() ? "https://" : "http://") + ex.header("Host");
}

}  // namespace

bool _is_pc(const http::Exchange& ex) {
  if (!_is_local(ex)) return false;
  if (ex.has_header("Host")) {
    std::string host = base::ascii_lower(host_part(ex.header("Host")));
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != runtime::LAN_IP) return false;
  }
  if (ex.has_header("Sec-Fetch-Site")) {
    const std::string site = fetch_site(ex);
    if (site != "same-origin" && site != "none") return false;
  }
  if (ex.has_header("Origin") && !own_origin(ex)) return false;
  return true;
}

bool _hands_cookie(const http::Exchange& ex) { return !_is_pc(ex); }

bool _cross_site_change(const http::Exchange& ex) {
  if (ex.method() == "GET" || ex.method() == "HEAD") return false;
  if (ex.has_header("Origin") && !own_origin(ex)) return true;
  const std::string site = fetch_site(ex);
  return site == "same-site" || site == "cross-site";
}

bool _is_local(const http::Exchange& ex) {
  try {
    return phones::is_local_ip(ex.peer_ip());
  } catch (const std::exception& e) {
    base::log_line(std::string("local-address test failed: ") + e.what());
    return false;
  }
}

std::string _dev_of_query(std::string_view target) {
  http::Query q = http::parse_query(target);
  auto it = q.find("d");
  if (it == q.end() || it->second.empty()) return {};
  return base::lower(base::strip(it->second.front()));
}

}  // namespace meridoka::transfer
