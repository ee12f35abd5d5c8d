// The phone identity of a request.
#include "backend/transfer/peer.h"

#include <exception>

#include "backend/http/exchange.h"
#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "base/app_log.h"
#include "base/unicode.h"
#include "backend/http/request_head.h"

namespace meridoka::transfer {

std::string _cookie() { return "qw_sid=" + phones::TOKEN + "; Path=/; Max-Age=604800; SameSite=Lax"; }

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
