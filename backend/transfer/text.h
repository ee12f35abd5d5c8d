// Short texts that a phone sends to the PC ("/api/text").
#pragma once

#include "base/json.h"

namespace meridoka::web {
class App;
}

namespace meridoka::transfer {

// Adds the posted text to the shared list and answers with the new item. `body` is the posted
// JSON object (empty when there was no usable body).
void _text(web::App& app, const Json& body);

}  // namespace meridoka::transfer
