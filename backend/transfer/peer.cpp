// The phone identity of a request.
#include "backend/transfer/peer.h"

#include <exception>

#include "backend/http/exchange.h"
#include "backend/phones/devices.h"
#include "backend/phones/sessions.h"
#include "backend/runtime/runtime.h"
#include "base/app_log.h"
#include "base/device_id.h"
#include "base/record.h"
#include "base/text.h"
#include "base/unicode.h"
#include "platform/local_peer.h"

namespace meridoka::transfer {

// Also renews the session, so that its life and the cookie's seven days (604800 seconds) start
// together. Secure is added only over TLS, because a browser would not send such a cookie back
// over plain http.
std::string _cookie(const http::Exchange& ex, std::string_view token) {
  phones::renew_session(token);
  std::string c = "qw_sid=" + std::string(token) + "; Path=/; Max-Age=604800; SameSite=Lax; HttpOnly";
  if (ex.is_tls()) c += "; Secure";
  return c;
}

// Gives the first value that starts with 32 lower-case hex digits, and an empty string when there
// is none. With "qw_sid=old; qw_sid=" and 32 such digits, the first is passed over and the second
// is taken.
std::string cookie_token(std::string_view cookie) {
  static constexpr std::string_view KEY = "qw_sid=";
  auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::size_t pos = 0;
  while ((pos = cookie.find(KEY, pos)) != std::string_view::npos) {
    std::size_t start = pos + KEY.size();
    if (cookie.size() - start >= 32) {
      bool all = true;
      for (std::size_t i = 0; i < 32 && all; ++i) all = lower_hex(cookie[start + i]);
      if (all) return std::string(cookie.substr(start, 32));
    }
    // Steps past this match; otherwise find would return the same place forever.
    pos += 1;
  }
  return {};
}

namespace {

// The host part of a Host header value: "[::1]:8765" gives "[::1]", "name:80" gives "name".
std::string host_part(std::string_view host) {
  // An IPv6 address has colons of its own, so the port can only be cut off after the closing
  // bracket.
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

// Asked of the system once per connection (only for one from the PC's own addresses); an
// answer the system could not give is asked again with the next request.
bool peer_is_own_user(const http::Exchange& ex) {
  auto& known = ex.gate_notes().own_user_peer;
  if (!known) {
    const auto uid = platform::local_peer_uid(ex.socket_fd());
    if (!uid) return false;
    known = *uid == platform::own_uid();
  }
  return *known;
}

}  // namespace

// Every test must pass, and the system is asked for the socket's user only after the header tests.
// A header that is absent is not held against the request, since programs other than browsers may
// send neither Origin nor Sec-Fetch-Site. The Host test turns away foreign names that merely
// resolve to this machine.
bool _is_pc(const http::Exchange& ex) {
  if (!_is_local(ex)) return false;
  if (ex.has_header("Host")) {
    std::string host = base::ascii_lower(host_part(ex.header("Host")));
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != runtime::run().LAN_IP) return false;
  }
  if (ex.has_header("Sec-Fetch-Site")) {
    const std::string site = fetch_site(ex);
    if (site != "same-origin" && site != "none") return false;
  }
  if (ex.has_header("Origin") && !own_origin(ex)) return false;
  // Every user of the machine shares the PC's addresses: only a socket of our own user is the PC.
  return peer_is_own_user(ex);
}

bool _hands_cookie(const http::Exchange& ex) { return !_is_pc(ex); }

// Tells where a key in the address is accepted: reads under these prefixes only. The closing slash
// keeps "/files" from matching "/f/".
bool _link_method(const http::Exchange& ex) {
  if (ex.method() != "GET" && ex.method() != "HEAD") return false;
  static constexpr std::string_view LINK_ROUTES[] = {"/f/", "/d/", "/zip/", "/wxd/", "/q/"};
  const std::string_view path = ex.path();
  for (std::string_view r : LINK_ROUTES)
    if (path.substr(0, r.size()) == r) return true;
  return false;
}

// Reads are not changes. For the rest a foreign Origin is enough; without one Sec-Fetch-Site
// decides, and a request carrying neither header passes.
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
    // A failed test counts as not local, so the request gets no rights of the PC.
    return false;
  }
}

std::string _dev_of_query(const http::Query& q) {
  auto it = q.find("d");
  if (it == q.end() || it->second.empty()) return {};
  return base::normalise_did(it->second.front());
}

namespace {

// Tries the PC first, then the session cookie, then the key in the address. A cookie whose session
// is refused still lets the key be tried. If nothing fits, pc is false and token and did are
// empty.
Caller find_caller(const http::Exchange& ex) {
  Caller c;
  if (_is_pc(ex)) {
    c.pc = true;
    c.did = _dev_of_query(ex.query());
    return c;
  }
  const std::string d = base::normalise_did(ex.q1("d"));
  const std::string from_cookie = cookie_token(ex.header("Cookie"));
  // A browser may attach the cookie by itself, so it is ignored for a change started from another
  // site.
  if (!from_cookie.empty() && !_cross_site_change(ex)) {
    if (auto acts = phones::session_device(from_cookie, d)) {
      c.token = from_cookie;
      c.did = *acts;
      return c;
    }
  }
  const std::string k = ex.q1("k");
  if (!k.empty() && _link_method(ex)) {
    if (auto acts = phones::link_device(k, d)) {
      c.token = k;
      c.did = *acts;
      c.by_link = true;
    }
  }
  return c;
}

}  // namespace

// Worked out once per request: the routes ask again and again. A binding of the request's own
// session (forget_caller) makes it be worked out anew.
Caller _caller(const http::Exchange& ex) {
  auto& n = ex.gate_notes();
  if (!n.caller_known) {
    Caller c = find_caller(ex);
    n.caller_pc = c.pc;
    n.caller_by_link = c.by_link;
    n.caller_token = std::move(c.token);
    n.caller_did = std::move(c.did);
    n.caller_known = true;
  }
  Caller c;
  c.pc = n.caller_pc;
  c.by_link = n.caller_by_link;
  c.token = n.caller_token;
  c.did = n.caller_did;
  return c;
}

// Clears only the flag; Caller copies taken earlier keep their old values.
void forget_caller(const http::Exchange& ex) { ex.gate_notes().caller_known = false; }

std::string _acting_dev(const http::Exchange& ex) { return _caller(ex).did; }

phones::BindProof bind_proof(const http::Exchange& ex) {
  phones::BindProof p;
  p.key = base::strip(ex.header(DEVICE_KEY_HEADER));
  // True only when the path begins with "/api/"; rfind from position 0 is a prefix test.
  p.may_issue = ex.path().rfind("/api/", 0) == 0;
  return p;
}

void after_bind(http::Exchange& ex, const phones::BindProof& proof) {
  if (!proof.issued.empty()) ex._hset(DEVICE_KEY_HEADER, proof.issued);
  if (proof.held) ex.gate_notes().id_held = true;
}

// The PC may name any device, even none. For others an empty id means the request's own device,
// and nothing is returned when there is no session or the id is refused.
std::optional<std::string> _claimed_dev(http::Exchange& ex, std::string_view body_did) {
  const std::string did = base::normalise_did(body_did);
  Caller c = _caller(ex);
  if (c.pc || did.empty()) return c.pc ? did : c.did;
  if (c.token.empty()) return std::nullopt;
  if (c.by_link) return phones::link_device(c.token, did);
  // Must come before the session is used, so that the next _caller sees a new binding; c is a copy
  // and stays valid.
  forget_caller(ex);  // the session may be bound to did here
  phones::BindProof proof = bind_proof(ex);
  bool live = false;
  auto acts = phones::use_session(c.token, did, ex.peer_ip(), live, &proof);
  after_bind(ex, proof);
  return acts;
}

// A PC naming a device in d sees what that phone sees. An entry with a non-empty `to` list must
// name the device, and one sent by a phone must also be that phone's own. A missing or empty list
// restricts nobody.
bool _sees(const Caller& c, const Json& item) {
  if (c.pc && c.did.empty()) return true;
  const std::string& dev = c.did;
  auto to = item.find("to");
  if (to != item.end() && to->is_array() && !to->empty()) {
    bool mine = false;
    for (const Json& t : *to) mine = mine || (!dev.empty() && t.is_string() && t.get_ref<const std::string&>() == dev);
    if (!mine) return false;
  }
  if (base::text_of(item, "sender") != "手机") return true;
  if (dev.empty()) return false;
  const std::string devid = base::text_of(item, "devid");
  if (!devid.empty()) return base::ascii_lower(devid) == dev;
  // An old upload without an id belongs to the phone whose registered name it bears.
  const std::string my_name = phones::device_name(dev);
  // Without the test for an empty name, an unnamed phone would match every upload that bears no
  // name.
  return !my_name.empty() && base::text_of(item, "dev") == my_name;
}

// Wider than _sees: for entries not sent by a phone the `to` list is not consulted, so it limits
// what is listed but not what may be fetched.
bool _may_fetch(const Caller& c, const Json& item) {
  if (c.pc || base::text_of(item, "sender") != "手机") return true;
  return _sees(c, item);
}

}  // namespace meridoka::transfer
