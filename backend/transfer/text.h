// Short texts that a phone sends to the PC ("/api/text").
#pragma once

#include "base/json.h"

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// Adds the posted text to the shared list and answers with the new item. `body` is the posted
// JSON object (empty when there was no usable body).
void _text(http::Exchange& app, const Json& body);

}  // namespace meridoka::transfer
