// Putting files, folders and texts on the send list, and taking items off the window's two
// lists: the window's side of sending, written over a small host (flash, refresh, question box,
// log) so that the window fills it from its context and tests fill it with fakes. The drop
// queue carries entry lists from any thread to the main thread, where the pump sends them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "desktop/window/queue.h"

namespace meridoka::window {

// What the sending operations need of the window.
struct SendHost {
  // set_flash(text, colour, seconds)
  std::function<void(const std::string&, std::string_view, double)> flash;
  // force_refresh()
  std::function<void()> refresh;
  // The yes/no question box: true only for Yes; an error counts as No.
  std::function<bool(const std::string& title, const std::string& message)> ask;
  // One line of the diagnostic log.
  std::function<void(const std::string&)> log;
  // The main thread (the one that runs the toolkit); send_files elsewhere only queues.
  std::thread::id main = std::this_thread::get_id();
};

// A walk's count of files (when the entries came from a folder): found files beyond what was
// added are reported.
struct FolderCount {
  std::size_t found = 0;
};

// Hands entries (path texts and {"src","rel"} objects) to add_outbox and flashes the outcome;
// off the main thread it only queues them.
void send_files(SendHost& host, SafeQueue<Json>& q, const Json& entries, std::optional<FolderCount> folder = std::nullopt);

// One pass of the pump: sends every queued list (a failing one is logged and dropped, the
// rest wait for the next pass).
void pump_once(SendHost& host, SafeQueue<Json>& q);

// The text bar: the text to send from the box's content, or "" when there is none.
std::string text_to_send(std::string_view content, bool placeholder_on, std::string_view placeholder);
// Enter sends unless Shift (1) or Control (4) is held.
bool enter_sends(unsigned state);
// add_text with the flashes; true when sent (the caller empties the box).
bool send_text(SendHost& host, const std::string& text);

// A send-list row ({"kind", "item"}): asks, withdraws, flashes. A row kind "file" or "text".
void out_close(SendHost& host, const Json& row);
// Every PC item of the shared list, after one question.
void clear_out(SendHost& host);
// One inbox entry, with its received copy; uploads under way are left alone.
void inbox_del(SendHost& host, const Json& entry);
// Every finished entry of the inbox, after one question.
void inbox_del_all(SendHost& host, const Json& entries);

// Where an item's file lies on this PC: the received copy (only when its stored path stays
// inside the received folder) or the PC's own file; nothing for a text.
std::optional<std::string> item_path(const Json& item);
// Whether a row click opens a preview: inside the list and not still being received.
bool clickable(const Json& rows, long long idx, bool out_list);

}  // namespace meridoka::window
