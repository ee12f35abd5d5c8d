// The session gate.
#include "backend/api/session.h"

#include <exception>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/sessions.h"
#include "backend/http/exchange.h"
#include "backend/transfer/peer.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/runtime/runtime.h"
#include "backend/phones/status.h"

namespace meridoka::api {

bool _authed(http::Exchange& ex) {
  const std::string d = base::lower(base::strip(ex.q1("d")));
  bool ok = false, decided = false;
  const std::string tok = transfer::cookie_token(ex.header("Cookie"));
  if (!tok.empty() && phones::session_device(tok, "")) {
    // A live session's request is a paired phone's, even where it is refused below: its
    // connection keeps a paired place and its body may be read away.
    ex.note_paired();
    // A page of another site or port cannot change anything with the phone's cookie.
    if (transfer::_cross_site_change(ex)) {
      decided = true;
    } else if (phones::use_session(tok, d, ex.peer_ip())) {
      decided = ok = true;
    }
    // A cookie whose session is another device's admits nothing; the key k or the PC may.
  }
  if (!decided) {
    // A key in a link admits the request it names, as its session acts (an unbound one as no
    // device); it binds nothing and never becomes this browser's cookie.
    const std::string k = ex.q1("k");
    if (!k.empty() && transfer::_link_method(ex) && phones::use_link(k, d)) {
      ok = true;
    } else if (transfer::_is_pc(ex)) {
      // The PC needs no session, and is never handed one.
      ok = true;
    }
  }
  if (!ok) return false;
  ex.note_paired();
  phones::status().admitted(ex.peer_ip(), base::now());
  _note_dev(ex);
  return true;
}

std::string _note_dev(http::Exchange& ex) {
  if (transfer::_is_local(ex)) return {};
  std::string did;
  try {
    // A phone is noted as the device its session acts as, whatever its query says.
    did = transfer::_acting_dev(ex);
    if (did.empty()) return {};
    phones::note_device(did, ex.q1("dn"), ex.peer_ip());
  } catch (const std::exception& e) {
    // The request is admitted all the same; the phone is only not noted as online.
    base::log_line(std::string("noting a phone failed: ") + e.what());
  }
  return did;
}

}  // namespace meridoka::api
