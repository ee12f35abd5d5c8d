// Pruning of the shared item list: records older than a week, phone names the name filter
// rejects, the duplicates that repeated uploads leave behind, and PC files whose source file
// has gone.
#pragma once

#include "base/json.h"

namespace meridoka::store {

// Cleans a loaded state.json document in place; true when anything changed. The caller holds
// state_lock() and saves. Throws std::runtime_error on a malformed record; the document is then
// left as it was.
bool _prune_records(Json& doc);

// The same, telling also until when the cleaned list stays clean as far as time goes: until then
// no record ages out and no PC file comes of the age at which a missing source drops it. (A PC
// file already of that age still goes the moment its source does.)
bool _prune_records(Json& doc, double& clean_until);

}  // namespace meridoka::store
