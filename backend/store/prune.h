// Pruning of the shared item list: records older than a week, phone names the name filter
// rejects, the duplicates that repeated uploads leave behind, and PC files whose source file
// has gone.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace meridoka::store {

// Cleans a loaded state.json document in place; true when anything changed. The caller holds
// state_lock() and saves. Throws std::runtime_error on a malformed record; the document is then
// left as it was.
bool _prune_records(Json& doc);

// The same, telling also until when the cleaned list stays clean as far as time goes: until then
// no record ages out and no PC file comes of the age at which a missing source drops it. (A PC
// file already of that age still goes the moment its source does.)
// `changed`, when given, gets the members' address (base::PartTexts::part_key) of each kept record
// the pass changed in place.
// `uploads`, when given, gets a key for the `stored` and the name of every phone upload the pass
// kept (UploadKeys), for _prune_new_head to look up.
using UploadKeys = std::unordered_set<std::size_t>;
bool _prune_records(Json& doc, double& clean_until, std::vector<const void*>* changed = nullptr,
                    UploadKeys* uploads = nullptr);

// The pass for a list that a pass left clean, still before the time it gave, and that has since
// had one record put at its head (and its tail cut): the result of a whole pass at the cost of the
// head alone, when no older phone upload has the head's `stored` or name (such a record could be
// a duplicate, and the whole pass must decide). Nothing when that is so: the document is then
// untouched. Else whether anything changed; clean_until, on entry the time the last pass gave,
// becomes the new one.
// `uploads` holds the keys of the list's phone uploads, as the last pass and the heads since left
// them: the older records are looked up there, and the head's keys are added.
std::optional<bool> _prune_new_head(Json& doc, double& clean_until, UploadKeys& uploads);

}  // namespace meridoka::store
