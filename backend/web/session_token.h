// The run's session token as the link builders read it.
#pragma once

#include <string>

namespace meridoka::web {

// TOKEN: 32 lower-case hex digits, new at every start.
std::string session_token();

}  // namespace meridoka::web
