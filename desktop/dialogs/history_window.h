// The transfer-history window: one history list ("sent" or "recv") as ticked rows, with
// deletion of the ticked records (files on disk are never touched) and export of the whole
// list as a CSV file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace meridoka::dialogs {

// What the history window takes from the main window.
struct HistoryHost {
  std::string root = ".";  // the main window
  // The common message window (title, body) over parent, the history window that asks; may be
  // empty.
  std::function<void(const std::string& parent, const std::string& title, const std::string& body)> msg_win;
};

// Opens a new history window of kind over host.root and returns its toplevel path at once.
std::string open_history(const HistoryHost& host, std::string_view kind);

// The history list's wheel step: one unit up for a positive delta, else one down.
int history_wheel_units(int delta);

// The window's place over the main window: width min(780, screen - 60), height
// min(580, screen - 120) (design pixels scaled), centred across the main window but never left
// of it, 40 below its top.
struct HistoryPlace {
  long long w, h, x, y;
};
HistoryPlace history_place(long long root_x, long long root_y, long long root_w, long long screen_w,
                           long long screen_h);

}  // namespace meridoka::dialogs
