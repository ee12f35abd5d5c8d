// The shared item list in state.json: load and save of the whole document, adding a record,
// changing one by id, listing for display, the phone name in listings and a file item's path.
// state.json is made durable within about a second by the flusher, which keeps a durable copy
// beside it (state_flush.h). The parsed document is kept in memory and trusted while the file
// on disk is the one last read or written (device, inode, size, modification time); a file
// changed or replaced by anyone else is read again. Every change writes the file (renamed into
// place before the call returns), joined from each record's text as it was last written when the
// record has not changed: the text is made under state_lock(), the file written when the change
// that saved ends (StateChange::commit(), state_lock.h), outside the lock, by the change's own
// thread or, while another write is under way, by the list's writer thread as the change waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/store/recv_root.h"
#include "base/json.h"
#include "base/record.h"

namespace meridoka::store {

// The document of state.json. A missing, unreadable or invalid file (not JSON, a byte-order
// mark, a top-level value that is not an object) gives a new document {"files": []}; only at
// the first load of a run, an invalid file beside a valid durable copy is set aside and the list
// starts from the copy. Takes no
// lock: callers hold state_lock() (the phone-name restore at start runs before other threads).
Json load_state();

// The kept document itself, read again first when the file is no longer the one last read or
// written. Valid while the caller holds state_lock(); a caller that changes it does so inside a
// change (StateChange) and saves it with save_state() or drops it with forget_state().
Json& state_doc();

// Stops trusting the kept document: the next operation reads state.json again.
void forget_state();

// Writes the whole document atomically (".tmp" beside it, renamed over state.json), unflushed
// once a durable copy is beside it: the flusher makes it durable shortly. A change of its own, or
// part of the caller's change, written when that ends; never inside a plain hold. Before
// it replaces a state.json that exists but is invalid, that file is renamed aside as
// "state.json.bad-<epoch seconds>". It refuses to replace a state.json that exists but
// cannot be read (an I/O error, a folder in the way). Throws std::runtime_error on failure.
void save_state(const Json& doc);

// save_state() for the kept document (state_doc()) when, since it was last saved or read, only
// the records whose members are at these addresses (base::PartTexts::part_key) changed in place;
// records added, dropped or moved need no mention. The other records' texts are reused without
// comparing them. Any other document is saved as save_state() saves it.
void save_state_changed(const Json& doc, const std::vector<const void*>& changed);

// save_state_changed() for changes of the delivery marks alone, which pruning never looks at: a
// list that a pass left clean stays clean.
void save_marks_changed(const Json& doc, const std::vector<const void*>& changed);

// save_state_changed() after a pruning pass over the kept document, which the save leaves clean:
// for a change (records taken out, say) after which the next reader would prune anyway.
void save_state_pruned(Json& doc, std::vector<const void*> changed);

// A change of the kept document that is saved later: `change` edits the document in place (the
// caller of change_unsaved() holds no lock; it runs under state_lock()) and returns the address
// (base::PartTexts::part_key) of the record it changed, or nullptr when it changed nothing. The
// change is seen at once by every reader of the kept document and is written by the next save of
// the list, or at the latest by the flusher's next round, so it is durable within FLUSH_WINDOW_S
// like any save (a clean stop writes it too). Should state.json be read again before then (a
// change by another hand, a failed save), the change is made again on what was read. True when
// `change` changed something. Throws std::runtime_error when state.json has the wrong shape; a
// save the flusher cannot make goes to app.log and is tried again at its next round.
using UnsavedChange = std::function<const void*(Json& doc)>;
bool change_unsaved(UnsavedChange change);

// Writes the changes change_unsaved() made and no save has written yet; nothing when there are
// none. The caller may be inside a change, never inside a plain hold. Throws as save_state() does.
void save_unsaved();

// The text save_state() writes: the document with an indent of one, each record of `files` as
// it was written last time when the record has not changed since.
std::string state_file_text(const Json& doc);

// The `files` list of a loaded document. Throws std::runtime_error when the document is not of
// the list's shape (no `files` list, or a record that is not an object).
Json& state_files(Json& doc);

// Puts the record at the head of the list, cuts the list to MAX_LIST, prunes and saves. The
// record passed in is the one stored: when pruning empties its `dev`, the caller sees that too.
// Throws std::runtime_error when the file has the wrong shape or cannot be saved.
void add_item(Json& item);
inline void add_item(Json&& item) { add_item(item); }

// add_item for several records in one write: the list ends as if each had been added in turn.
// Each record passed in is the one stored, as with add_item.
void add_items(std::vector<Json>& items);

// Merges fields (an object) into the first record with that id and saves; nothing (and no
// write) when no record has the id. Throws as add_item does.
std::optional<Json> update_item(std::string_view id, const Json& fields);

// The records for display, newest first: pruned (saved when pruning changed anything), phone
// names filled in, file items whose file is gone left out and the others with their current
// size. The result is the caller's own. Throws as add_item does.
Json list_items();

// The first record with this id as list_items() would show it; nothing when no listed record has
// it. Reads only that record's file; a list that a pass left clean is not pruned again.
std::optional<Json> find_listed(std::string_view id);

// Whether the kept document holds saves not yet written to state.json (they are on their way):
// while the caller holds state_lock(), the kept document, not the file, is the list.
bool state_ahead_of_file();

// A number that changes whenever the kept document may have changed since it was read (a save, a
// read, an unsaved change, a document no longer trusted).
std::uint64_t state_generation();

// Calls each with the records of the kept document in order, pruned as list_items() prunes it:
// those the last change published when they can be read so (read_kept_records()), else inside a
// change of its own (each must not take the phone lock); returns the state_generation() of what it
// saw. Throws as list_items() does. With `hold`, the records visited are published ones when
// *hold is set (before the first call of each): while the caller keeps *hold, they stay where
// they are, never changed, so a record of a later visit at the same address is that very record.
std::uint64_t visit_pruned_files(const std::function<void(const Json& rec)>& each,
                                 std::shared_ptr<const void>* hold = nullptr);

// Calls each with the records of the kept document in order, until it answers false, when the
// list can be read as it stands: trusted, the file on disk still this process's own, and, with
// `pruned`, left clean by a pruning pass that still holds. While the records the last change
// published are still the list, it takes only the short mutex they are copied out under (and
// looks at the file once, so that a change by hand is seen); else the whole of state_lock(), as
// a change that publishes the records as it ends. False, without calling each, when the list
// cannot be read so: the caller then makes a change of its own, which reads the file again or
// prunes. each must not take the phone lock.
bool read_kept_records(bool pruned, const std::function<bool(const Json& rec)>& each);

// The pass that drops PC files whose source has gone, for a listing that found one of those
// (vanished_pc_file()); saves when it changed anything. Throws as list_items() does.
void prune_vanished();

// A PC file that pruning would drop now that its source is gone (as the pass tests it).
bool vanished_pc_file(const Json& rec, double now);

// The current size of a file item's file: `src` as it is, `stored` checked beneath RECV;
// nothing when no regular file is there.
std::optional<std::uint64_t> listed_file_size(const Json& rec);

// The phone name a listing shows in place of a record's own `dev`; nothing when it keeps its own.
// Takes the phone lock: never called under state_lock(). named, when given, remembers across
// calls which stored names pass the name filter, so that a name shared by many records is
// filtered once.
std::optional<std::string> listed_dev_name(const Json& rec, std::unordered_map<std::string, bool>* named = nullptr);

// The record itself, or a copy with `dev` filled in from the phone table.
Json _fill_dev(const Json& item);

// Where a file item's file is: `src` when set, else RECV joined with `stored`. Empty when the
// record has neither, or when its `stored` is not a safe path below RECV.
std::filesystem::path path_of(const Json& item);

// A member of a record as text: "" when absent or null; throws std::runtime_error when the
// member holds something other than text.
std::string text_member(const Json& rec, const char* key);

// Truth of a record value: the record accessors' rule (base/record.h).
using base::truthy;

// A record's `ts` as a number: 0 when absent, empty, zero, false or unreadable; a number as
// itself; a text holding a decimal number as that number.
double ts_value(const Json& rec);
// The same for the `ts` member itself (nullptr when the record has none).
double ts_member_value(const Json* ts);

}  // namespace meridoka::store
