// The session gate.
#include "backend/api/session.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/sessions.h"
#include "backend/http/exchange.h"
#include "backend/transfer/peer.h"
#include "base/app_log.h"
#include "base/clock.h"
#include "base/device_id.h"
#include "base/text.h"
#include "base/unicode.h"
#include "backend/runtime/runtime.h"
#include "backend/phones/status.h"

namespace meridoka::api {

namespace {

// A connection's phone noted less than this many seconds ago (under the same name asked for,
// with no goodbye since) is not noted again: its online time is at most this much older than
// its latest request. A name it claims meanwhile notes it anew by itself.
constexpr double NOTE_AGAIN = 1.0;

// Notes the phone acting as did (already normalised) as online.
void note_phone(http::Exchange& ex, const std::string& did) {
  if (did.empty() || transfer::_is_local(ex)) return;
  const std::string dn = ex.q1("dn");
  auto& n = ex.gate_notes();
  const double now = base::now();
  const std::uint64_t epoch = phones::devices_epoch();
  if (n.noted_did == did && n.noted_dn == dn && n.noted_epoch == epoch && now >= n.noted_at &&
      now - n.noted_at < NOTE_AGAIN)
    return;
  try {
    phones::note_device(did, dn, ex.peer_ip());
    n.noted_did = did;
    n.noted_dn = dn;
    n.noted_at = now;
    n.noted_epoch = epoch;
  } catch (const std::exception& e) {
    // The request is admitted all the same; the phone is only not noted as online.
    n.noted_did.clear();
    base::log_line(std::string("noting a phone failed: ") + e.what());
  }
}

}  // namespace

bool _authed(http::Exchange& ex) {
  const std::string d = base::normalise_did(ex.q1("d"));
  bool ok = false, decided = false;
  std::optional<std::string> acts;  // the device the admitted request acts as
  bool by_link = false;             // admitted by the key k of a link
  const std::string tok = transfer::cookie_token(ex.header("Cookie"));
  if (!tok.empty()) {
    bool live = false;
    // A page of another site or port cannot change anything with the phone's cookie.
    if (transfer::_cross_site_change(ex)) {
      live = decided = phones::session_device(tok, "").has_value();
    } else {
      transfer::forget_caller(ex);  // the session may be bound to d here
      phones::BindProof proof = transfer::bind_proof(ex);
      acts = phones::use_session(tok, d, ex.peer_ip(), live, &proof);
      transfer::after_bind(ex, proof);
      decided = ok = acts.has_value();
    }
    // A live session's request is a paired phone's, even where it is refused: its connection
    // keeps a paired place and its body may be read away.
    if (live) ex.note_paired(acts && !acts->empty() ? "d:" + *acts : "s:" + tok);
    // A cookie whose session is another device's admits nothing; the key k or the PC may.
  }
  if (!decided) {
    // A key in a link admits the request it names, as its session acts (an unbound one as no
    // device); it binds nothing and never becomes this browser's cookie.
    const std::string k = ex.q1("k");
    if (!k.empty() && transfer::_link_method(ex) && (acts = phones::use_link(k, d))) {
      ok = by_link = true;
    } else if (transfer::_is_pc(ex)) {
      // The PC needs no session, and is never handed one; nor is it noted as a phone.
      ok = true;
    }
  }
  if (!ok) return false;
  // Its connection's place is the phone's (its device, else the session or link it came by);
  // the PC's own are apart.
  if (acts && !acts->empty())
    ex.note_paired("d:" + *acts);
  else if (acts)
    ex.note_paired(by_link ? "k:" + ex.q1("k") : "s:" + tok);
  else
    ex.note_paired({});
  phones::status().admitted(ex.peer_ip(), base::now());
  if (acts && !transfer::_is_local(ex)) {
    // Who the request acts as is known now: a phone (never the PC from another address) with
    // the session it was admitted by.
    auto& n = ex.gate_notes();
    n.caller_pc = false;
    n.caller_by_link = by_link;
    n.caller_token = by_link ? ex.q1("k") : tok;
    n.caller_did = *acts;
    n.caller_known = true;
    // A phone is noted as the device its session acts as, whatever its query says.
    note_phone(ex, *acts);
  }
  return true;
}

std::string _note_dev(http::Exchange& ex) {
  if (transfer::_is_local(ex)) return {};
  std::string did;
  try {
    did = transfer::_acting_dev(ex);
  } catch (const std::exception& e) {
    base::log_line(std::string("noting a phone failed: ") + e.what());
    return {};
  }
  note_phone(ex, did);
  return did;
}

}  // namespace meridoka::api
