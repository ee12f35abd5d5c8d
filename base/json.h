// The JSON value type of the whole program: members keep the order they were built in.
#pragma once

#include <nlohmann/json.hpp>

namespace meridoka {
using Json = nlohmann::ordered_json;
}  // namespace meridoka
