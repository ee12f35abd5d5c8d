// Text messages from phones.
#include "backend/transfer/text.h"

#include <string>

#include "backend/store/outbox.h"
#include "backend/store/state.h"
#include "backend/http/exchange.h"
#include "base/device_id.h"
#include "base/unicode.h"
#include "backend/transfer/peer.h"

namespace meridoka::transfer {

using http::Exchange;

namespace {

// A body value as text: absent, null, false, 0 and empty values count as "", other non-text
// values as nothing (the request is refused).
std::optional<std::string> body_text(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !store::truthy(*it)) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Like body_text, but any value that is not text counts as absent.
std::string body_text_or_empty(const Json& body, const char* key) {
  return body_text(body, key).value_or(std::string());
}

}  // namespace

void _text(http::Exchange& app, const Json& body) {
  std::string did = app.q1("d");
  if (did.empty()) {
    auto v = body_text(body, "devid");
    if (!v) return app._err(400, "内容为空");
    did = *v;
  }
  did = base::normalise_did(did, base::DEVICE_ID_MAX);
  if (!transfer::_is_pc(app)) {
    // A phone's text is the text of the device its session acts as.
    auto acts = transfer::_claimed_dev(app, did);
    if (!acts) return app._err(401, "未配对，请重新扫码");
    did = *acts;
  }
  std::string dn = app.q1("dn");
  if (dn.empty()) dn = body_text_or_empty(body, "dn");
  auto text = body_text(body, "text");
  if (!text) return app._err(400, "内容为空");
  std::string sender = body_text_or_empty(body, "sender");
  if (sender.empty()) sender = "手机";
  // Rights hang on the label: a phone's text is always the phone's.
  if (!transfer::_is_pc(app)) sender = "手机";

  auto item = store::add_text(*text, sender, did, dn);
  if (!item) return app._err(400, "内容为空");
  Json r = Json::object();
  r["ok"] = true;
  r["item"] = *item;
  app._json(r);
}

}  // namespace meridoka::transfer
