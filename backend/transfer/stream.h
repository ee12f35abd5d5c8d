// Streams a listed file to a phone: whole or one byte range, as a download or for display,
// and records the delivery when a phone has received a PC file whole.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/fd.h"
#include "base/json.h"

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// Writes one complete answer for the open file `f` of item `it` (its `name` is the download
// name): 416 for a range it cannot satisfy, else 200 or 206 with the file's bytes, handed to the
// connection in one call (sendfile on plain HTTP, chunks of http::TLS_FILE_CHUNK over TLS). The
// caller has found the item and opened its file (store::open_item_file).
// A descriptor that is not an open regular file throws before any byte is written; a peer
// gone mid-body ends the copy quietly; other write failures throw. A short body (the file
// shrank) or a failed write closes the connection after the answer.
void _stream(http::Exchange& a, base::UniqueFd f, const Json& it, bool attachment, bool mark = true,
             std::string_view ctype_force = {});

}  // namespace meridoka::transfer
