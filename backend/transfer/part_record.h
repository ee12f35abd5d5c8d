// The part record of a resumable upload: what a later request of the same upload id, or the
// resume probe, needs to go on with it. The transfer store keeps it under the upload id; it is
// made and read here as one typed value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::transfer {

struct PartRecord {
  std::string path;       // the part file, in full
  std::string stored;     // the file's name in the received folder, "/" between folders
  std::int64_t total = -1;  // the whole file's size; -1 when the record names none
  std::string id;         // the item the upload becomes
  std::string item_name;  // the name the item shows (with a folder path: the path)
  std::string dev;        // the sending phone's display name
  std::string did;        // its device id
  std::string rel;        // the folder-relative path kept for the item, or ""
  std::string cat;        // the category folder kept for the item, or ""
  std::string sha;        // the SHA-256 the phone announced, or ""
  bool renamed = false;   // the stored name differs from the one asked for

  // The record as the store keeps it (every member under its own name; `ts` is the store's),
  // and back: a member missing or of another type reads as empty (total: -1, renamed: false).
  Json to_json() const;
  static PartRecord from_json(const Json& rec);
};

// The record kept under the upload id, or nothing.
std::optional<PartRecord> part_record(std::string_view uid);
// Keeps the record under the upload id (replacing any other), as of now.
void keep_part_record(std::string_view uid, const PartRecord& rec);

}  // namespace meridoka::transfer
