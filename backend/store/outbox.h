// Items the PC offers to phones (its own files, pointed at where they are, never copied), texts
// from the PC or from a phone, and the PC files that no phone has taken yet.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace meridoka::store {

// Adds PC files. paths: a list whose entries are a file path (text) or an OutboxEntry object
// ({"src": full path, "rel": folder name and path inside it, "name": ...}). Returns the items
// added (`_Added`), in input order, counting only those still in the list after the cut to
// MAX_LIST. Folders, missing files, files already listed and entries that fail are left out.
// Never throws.
Json add_outbox(const Json& paths);

// Adds a text (trimmed, at most 20000 characters) from sender ("电脑" for the PC, else a phone
// with device id did and self-reported name dn). Nothing when the text is empty. Throws
// std::runtime_error when the item cannot be stored.
std::optional<Json> add_text(std::string_view text, std::string_view sender = "手机", std::string_view did = "",
                             std::string_view dn = "");

// The PC files no phone has taken yet, newest first; empty while the send module is off.
Json pending_outbox();

}  // namespace meridoka::store
