// What phones report about the PC's items ("got", "dropped"), kept per phone for addressed
// items; the item as one phone sees it; how long a phone may still recall what it sent; and
// removal of items, with the received file when the item is one.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace meridoka::store {

// Records a mark on the first item with that id; false (and no write) when there is none.
// field "got" is the taken mark, anything else the cancelled one. Throws std::runtime_error when
// state.json has the wrong shape or cannot be saved.
bool mark_item_state(std::string_view iid, std::string_view field, std::string_view dev = "", std::string_view ip = "");

// The delivery of a PC file to phone dev (may be empty) from ip, as a download that reached the
// end records it: the "got" mark of mark_item_state(), made only when that phone had not got the
// item yet (its own entry; for no dev the whole-item mark from that address, or a delivery to
// that address that this run marked since the item's whole-item mark was made, which the record
// does not keep once another address has marked it after), and saved with
// the list's next save or the flusher's next round (change_unsaved(), state.h) rather than now.
// True when a mark was made. Throws std::runtime_error when state.json has the wrong shape.
bool mark_delivered(std::string_view iid, std::string_view dev, std::string_view ip);
// Whether the record (the item, or a copy of it read from the list) holds already the mark that
// mark_delivered(its id, dev, ip) would make, or for no dev that delivery was marked on it
// before. Takes no lock of the list.
bool delivered_already(const Json& rec, std::string_view dev, std::string_view ip);

// The item as phone dev sees it: itself, or a copy whose `got` and `dropped` are that phone's
// own marks in whole seconds.
Json view_for_dev(const Json& it, std::string_view dev);

// Whether view_for_dev(it, dev) is the item itself (no copy is needed to show it to that phone).
bool view_is_item(const Json& it, std::string_view dev);

// Whole seconds left for phone dev (trimmed, lower case) to recall its own item; 0 for none.
std::int64_t recall_left(const Json& it, std::string_view dev);

// Removes every item with that id; false when there was none. A file received from a phone is
// deleted after the list is saved, unless another item still names the same file; a PC file is
// never deleted. The item's ZIP copies go with it. Throws std::runtime_error as mark_item_state does.
bool remove_item(std::string_view iid);

}  // namespace meridoka::store
