// Making the item list durable without an fsync for every change. A save renames a new
// state.json into place without flushing it (it survives the end of the process at once); a
// flusher thread, started at the first such save, makes the newest list durable within about a
// second: it links the saved file as "state.json.bak.new", flushes that file, renames it over
// "state.json.bak" and flushes the data folder. A saved state.json is never written again while
// another name links it (a later save writes only over a file it alone holds), so the copy costs
// no bytes, and at every instant one valid, durable copy is on disk: the old state.json.bak until
// the new one is in place. A clean stop flushes at once; the first
// load of a run starts from state.json.bak when state.json is there but invalid.
#pragma once

#include <filesystem>
#include <optional>

#include "base/file_identity.h"
#include "base/json.h"

namespace meridoka::store {

// At most this long after a change (and the flush it takes) the change is durable.
inline constexpr double FLUSH_WINDOW_S = 1.0;

// The durable copy beside state.json.
std::filesystem::path state_copy_path();

// Whether a save may leave its new state.json unflushed: a durable copy of the list is known to
// be beside it (one was there when the run first saved, or a round of the flusher made one).
// Until then each save flushes its file, so that a list that was durable stays so. The caller
// holds state_lock().
bool state_copy_in_place();

// A save has just renamed this file into place as state.json: the flusher, started the first
// time, makes it durable within FLUSH_WINDOW_S. The caller is the list's writer, which holds its
// own lock and no state_lock() (state_lock.h).
void note_state_saved(const base::FileIdentity& written);

// A change was left unsaved in the kept list (change_unsaved(), state.h; the caller holds
// state_lock()): the flusher's next round, within FLUSH_WINDOW_S, saves it first. False when there
// is no flusher to do so (its thread could not be started, the process is ending): the caller
// saves at once.
bool defer_state_save();

// Makes the newest saved list durable now and returns when that is done (the exit paths), after
// saving the changes left unsaved. A list not changed since the last round costs nothing. Never throws; failures go to app.log.
void flush_state() noexcept;

// flush_state(), and then no round is left due, not even the retry of a round that failed: the
// flusher's thread looks at no folder until the next save. For tests, before they set the data
// folders up again.
void settle_state_flusher_for_test() noexcept;

// While held, the flusher's thread runs no round of its own, however long a change waits;
// flush_state() still runs one. For tests that look at the file before the round.
void hold_state_rounds_for_test(bool held) noexcept;

// True the first time it is asked for this state.json in this run.
bool first_state_load(const std::filesystem::path& state_file);

// The document of state.json.bak when that is a valid document of the list's shape (a regular
// file holding an object whose `files` is a list of records); nothing otherwise.
std::optional<Json> durable_state_copy();

}  // namespace meridoka::store
