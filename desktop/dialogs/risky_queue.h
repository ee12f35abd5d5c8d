// The safety net for risky files that phones send: each refresh pass that redraws the inbox
// hands its entries to check_risky, which queues the received files rated "warn" or "danger"
// that were not warned about yet; _risk_pump then shows one modal warning at a time. The two
// outcomes of a warning (delete, keep) and the warning lines of a risk record live here too, as
// logic that needs no window.
//
// The queue and the set of ids already warned about belong to the toolkit root, so a redraw of
// the window (a language switch) neither warns twice nor loses a warning that was waiting or on
// screen: the new drawing attaches its own operations and the queue goes on with them.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace meridoka::dialogs {

// The warning line of each reason code of the risk check (Simplified Chinese source texts).
struct RiskText {
  std::string_view code;
  std::string_view text;
};
extern const std::vector<RiskText> RISK_TEXT;

// The translated lines for the codes of a risk record that have one, in the record's order
// (repeated codes give repeated lines); empty for nothing, an empty record or no codes.
std::vector<std::string> risk_lines(const Json& risk);

// The level stored in an item's risk record: "warn", "danger", or "ok" without one. No name
// earns an exemption: the program's own installer sent by a phone is checked like any file.
std::string stored_risk_level(const Json& it);
bool is_risky_item(const Json& it);

// How one warning ended.
enum class WarnEnd {
  decided,      // the user deleted or kept the file
  interrupted,  // the dialog was destroyed without an outcome (a redraw): offered again
};

// What one drawing of the window lends the queue.
struct RiskHooks {
  // Shows the modal warning for one item and returns when its dialog is gone; may throw while
  // building the dialog.
  std::function<WarnEnd(const Json& it)> ask;
  // Runs fn once on the main thread ms milliseconds later (a timer of the drawing).
  std::function<void(int ms, std::function<void()> fn)> after;
  // One line in app.log.
  std::function<void(std::string_view)> log;
};

// The state that lives as long as the toolkit root.
struct RiskState {
  bool busy = false;            // from queuing until the pump finds the queue empty
  bool pumping = false;         // the pump is on the stack (a warning is open)
  std::deque<Json> queue;       // items waiting for their warning, first in first out
  std::set<std::string> seen;   // ids queued for a warning; a failed warning takes its id out
  RiskHooks hooks;              // those of the latest drawing
  std::uint64_t drawing = 0;    // counts the drawings attached
  std::string thumbs_cleanup;   // the root whose end removes the thumbnail folder
};

// The state of the current toolkit root (a new interpreter starts with a fresh one).
RiskState& root_risk_state();

// The pump over the root's state with the latest drawing's hooks.
void risk_pump(RiskState& state);

// One drawing's view of the root's queue.
class RiskyQueue {
 public:
  // Attaches a drawing: its hooks replace the earlier drawing's. When warnings were waiting and
  // no warning is open (the earlier drawing's pump timer went with its redraw), the pump is
  // scheduled again.
  RiskyQueue(RiskState& state, RiskHooks hooks);

  // Queues the risky received files of one refresh pass's inbox entries (a list); does nothing
  // while a warning is waiting or open.
  void check_risky(const Json& inc);
  // Shows the queued warnings one after another; clears busy when the queue is empty.
  void _risk_pump();
  std::set<std::string>& _risk_seen() { return state_.seen; }
  RiskState& state() { return state_; }

 private:
  RiskState& state_;
};

// What the two outcomes of a warning need of the window.
struct OutcomeHost {
  // Takes the item off the shared list and deletes its received file (may throw).
  std::function<bool(std::string_view iid)> remove_item;
  // Where the item's file is on disk (empty for none).
  std::function<std::filesystem::path(const Json& it)> item_path;
  std::function<void(const std::string& text, std::string_view color, double secs)> set_flash;
  std::function<void()> force_refresh;
  std::function<void(std::string_view)> log;
};

// The delete outcome (after the dialog has closed): removes the item and its file, logs, tells
// the user and refreshes. "Deleted" is said only when the item left the list and its file is
// gone; otherwise the user is told to delete it by hand. Returns whether it was deleted.
bool risk_delete(const OutcomeHost& host, const Json& it, const std::string& name, const Json& risk);
// The keep outcome: logs and reminds the user to check where the file came from.
void risk_keep(const OutcomeHost& host, const Json& it, const std::string& name, const Json& risk);

// The reason codes of a risk record joined with ",".
std::string joined_codes(const Json& risk);

}  // namespace meridoka::dialogs
