// The shared item list in state.json: load, save, add, change, list.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace meridoka::store {

// The document of state.json; a new one with an empty `files` list when the file is missing or
// invalid. Takes no lock: callers hold state_lock().
Json load_state();
// Writes the whole document atomically. Takes no lock. Throws std::runtime_error on failure.
void save_state(const Json& doc);

}  // namespace meridoka::store
