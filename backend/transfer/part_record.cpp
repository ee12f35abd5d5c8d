// Part records to and from the store's form.
#include "backend/transfer/part_record.h"

#include "backend/store/parts.h"
#include "base/record.h"

namespace meridoka::transfer {

// The member names must match those in from_json; a new field has to be added to both, or it is
// lost between two requests of an upload.
Json PartRecord::to_json() const {
  Json rec = Json::object();
  rec["path"] = path;
  rec["stored"] = stored;
  rec["total"] = total;
  rec["id"] = id;
  rec["item_name"] = item_name;
  rec["dev"] = dev;
  rec["did"] = did;
  rec["rel"] = rel;
  rec["cat"] = cat;
  rec["sha"] = sha;
  rec["renamed"] = renamed;
  return rec;
}

PartRecord PartRecord::from_json(const Json& rec) {
  PartRecord r;
  r.path = base::text_of(rec, "path");
  r.stored = base::text_of(rec, "stored");
  // -1 and not 0, because 0 is the real size of an empty file.
  r.total = base::int_of(rec, "total", -1);
  r.id = base::text_of(rec, "id");
  r.item_name = base::text_of(rec, "item_name");
  r.dev = base::text_of(rec, "dev");
  r.did = base::text_of(rec, "did");
  r.rel = base::text_of(rec, "rel");
  r.cat = base::text_of(rec, "cat");
  r.sha = base::text_of(rec, "sha");
  auto renamed = rec.find("renamed");
  // The type is tested before get, so a number or text here reads as false and does not throw.
  r.renamed = renamed != rec.end() && renamed->is_boolean() && renamed->get<bool>();
  return r;
}

// Only a missing record gives nothing. A damaged one still comes back, with empty members.
std::optional<PartRecord> part_record(std::string_view uid) {
  auto rec = store::_part_get(uid);
  if (!rec) return std::nullopt;
  return PartRecord::from_json(*rec);
}

void keep_part_record(std::string_view uid, const PartRecord& rec) { store::_part_put(uid, rec.to_json()); }

}  // namespace meridoka::transfer
