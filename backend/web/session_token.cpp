#include "backend/web/session_token.h"

#include "base/random.h"

namespace meridoka::web {

// Until the request handler's session lands: one token for the run.
std::string session_token() {
  static const std::string token = base::random_hex(16);
  return token;
}

}  // namespace meridoka::web
