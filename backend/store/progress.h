// Live progress of the uploads being received: one entry per upload, keyed by the item id the
// finished file will bear, with a rate and an estimate of the time left. Held in memory only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::store {

// The shortest sampling interval of the rate, in seconds.
inline constexpr double UP_SAMPLE_SECS = 0.5;

// Guards the progress table and every entry in it. Plain; never held with another lock.
std::mutex& uploads_lock();

// Starts (or replaces) the entry of an upload: done is the byte count already held. The next
// piece of a paused entry, at the bytes it held, keeps its rate and estimate.
void _up_begin(std::string_view iid, std::string_view name, std::int64_t size, std::string_view sender,
               std::int64_t done = 0, std::string_view dev = "");
// Notes the new byte count after a block was written; never makes an entry.
void _up_step(std::string_view iid, std::int64_t done);
// Removes the entry; an id without one is no error.
void _up_end(std::string_view iid);
// A piece of the upload arrived whole and more are due: the entry stays, with its rate, for the
// next piece to go on with; one that sees no next piece within UP_PIECE_GAP_SECS is dropped.
void _up_pause(std::string_view iid);
inline constexpr double UP_PIECE_GAP_SECS = 15.0;
// Copies of every entry, in table order (each with all twelve keys).
Json upload_progress();

}  // namespace meridoka::store
