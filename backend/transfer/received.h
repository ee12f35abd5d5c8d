// The one step by which a file that arrived in the received folder becomes an item of the
// shared list, for uploads and Bluetooth imports alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace meridoka::transfer {

// A file from outside the PC first gets the risk check: a risky verdict joins the item and is
// reported on the console; a check that fails is reported and does not stop the file. Then
// the item is listed. Throws what listing throws (the item is then not listed): the caller
// puts the file back or removes it. `first_bytes`: the file's first bytes as just written, and
// `size` the file's size, when the caller has them (risk::inspect).
void list_received(Json& item, const std::filesystem::path& file, const std::string& name, bool from_outside,
                   const std::string* first_bytes = nullptr, std::optional<std::uint64_t> size = std::nullopt);

}  // namespace meridoka::transfer
