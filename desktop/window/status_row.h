// The status row under the QR card: the connection dot, the status text wrapped to the room the
// row leaves it, the backup-code switch at its right end, and the notices written into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


namespace meridoka::window {

struct WindowContext;

// The status row: its widgets, the backup code it shows, and a notice that holds the row.
struct StatusRow {
  std::string stat, dot, stat_lbl, code_lbl;  // the row's frame, the dot's canvas, the two labels
  long long dot_id = 0;                       // the dot's oval on its canvas
  std::string code;        // the six-digit backup code in force (current_code at drawing time)
  bool code_open = false;  // the backup code is shown in the row
  // A notice written into the row (copied link, update check running): the refresh pass
  // leaves the row alone until `until` (epoch seconds); `recolour` is the pending colour-back
  // timer, cancelled when the text changes meanwhile.
  struct {
    std::string text;
    double until = 0.0;
    std::optional<std::uint64_t> recolour;
  } stat_note;
};

// Makes the row in the drawing's body and binds its switch through the table of bindings.
void build_status_row(WindowContext& c);
// Wraps the status text to the room the dot and the code switch leave it.
void fit_stat(StatusRow& row);
// Shows or hides the backup code.
void toggle_code(StatusRow& row);
// Takes the backup code in force into the row and, while the code is shown, into its label (the
// code is renewed when too many wrong codes were tried); called by every refresh pass.
void sync_code(StatusRow& row);
// Writes a notice into the row that the refresh pass leaves alone while it holds; its colour
// goes back to MUTED after recolour_ms unless the text has changed meanwhile (a timer of the
// drawing, hence the context).
void stat_notice(WindowContext& c, const std::string& text, std::string_view color, int recolour_ms);

}  // namespace meridoka::window
