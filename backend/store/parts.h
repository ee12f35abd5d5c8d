// Records of resumable uploads (keyed by the phone's upload id) and the sweep that removes
// abandoned partial files from the received folder. Held in memory only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

struct evp_md_ctx_st;

namespace meridoka::store {

// Age limit of a record and of an orphan partial file: six hours.
inline constexpr double PART_TTL = 21600.0;
// A real sweep runs at most once per this many seconds.
inline constexpr double PART_SWEEP_EVERY = 600.0;
inline constexpr const char* PART_SUFFIX = ".part";

// Tests only: forgets when the last sweep ran, as at start, so that the next sweep runs.
void reset_parts_swept_for_test();

// Guards the part records and their running digests. Plain, and taken with no other lock held
// but one: a running digest dropped under it (a record replaced, dropped or expired) ends the
// digest's thread and waits for it to join, and that thread takes only the StreamHash mutex.
// Nothing else is taken under it.
std::mutex& up_parts_lock();

// A copy of the record stored under the upload id, or nothing.
std::optional<Json> _part_get(std::string_view uid);
// Stores the record under the id with `ts` set to now, replacing any older record of that id.
void _part_put(std::string_view uid, Json record);
// Forgets the record of the id; its partial file is not touched.
void _part_drop(std::string_view uid);

// The running SHA-256 of a part file's first `len` bytes, kept beside its record while pieces
// arrive in order, so that the piece completing the file needs no read-back of the bytes before it.
// A digest still running on a thread of its own, fed by the pieces of one upload in turn.
class RunningHash {
 public:
  virtual ~RunningHash() = default;
  // Ends the stream and hands over the running state over every byte fed (the caller frees
  // it), or nullptr when it could not be kept whole.
  virtual evp_md_ctx_st* finish_state() = 0;
};

struct PartHash {
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const noexcept;
  };
  std::string iid;  // the upload (item id) whose bytes were hashed
  std::int64_t len = 0;
  std::unique_ptr<evp_md_ctx_st, Free> ctx;
  // Or the digest itself, still running: the next piece goes on feeding it, so that the last
  // bytes of a piece are hashed while its answer goes out and the next piece comes in. ctx stays
  // empty until settle() ends it.
  std::shared_ptr<RunningHash> live;
  void settle() {
    if (!live) return;
    auto h = std::move(live);
    ctx.reset(h->finish_state());
  }
};
// Takes the running digest of the upload id out of the table, or nothing. The caller trusts it
// only when its `iid` is the upload's and its `len` is what the part file holds.
std::optional<PartHash> _part_hash_take(std::string_view uid);
// Keeps the running digest while the id's record is of the same upload; dropped with the record.
void _part_hash_put(std::string_view uid, PartHash hash);

// Drops records older than PART_TTL with their partial files, and deletes regular "*.part" files
// anywhere below the received folder (its subfolders included; links to folders are not
// followed) that belong to no live record and were last written more than PART_TTL ago. A file is never deleted when it is the stored file of a listed item, when its
// upload is being received, or when it was written to within PART_TTL. Runs only when
// PART_SWEEP_EVERY seconds have passed since the last sweep, unless forced.
void _parts_sweep(bool force = false);

// At start, by the copy that holds the instance lock: no record of this run can continue a
// partial file of an earlier run, so every regular "*.part" file of the received folder and of
// its subfolders goes, whatever its age, except one that a listed item names. Links are never
// followed (a link is left as it is, whatever it points at) and folders are never removed, a
// folder named "x.part" included. Nothing happens while state.json cannot be read.
void sweep_leftover_parts();

}  // namespace meridoka::store
