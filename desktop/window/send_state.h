// Whether a file the PC offers to phones is still waiting, delivered or cancelled. A group send
// counts as finished only when every addressed phone has received or cancelled it.
#pragma once

#include <string>

#include "base/json.h"

namespace meridoka::window {

// "" while the send waits for a phone, "done" when it is finished and at least one phone got
// it, "canceled" when it is finished and no phone got it. Reads nothing but the record.
std::string out_done_state(const Json& it);

}  // namespace meridoka::window
