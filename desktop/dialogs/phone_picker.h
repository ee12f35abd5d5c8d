// The receiving-phone picker: the phones online now as cards in a grid of one to three columns.
// A click on a name makes that phone the only receiver and closes the picker; ticks choose
// several phones for a group send. Every change goes to the backend at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meridoka::dialogs {

// What the picker takes from the main window.
struct PickerHost {
  std::string root = ".";
  // The main window's transient notice (text, colour).
  std::function<void(const std::string& text, std::string_view color)> set_flash;
  // Brings the header's receiving-phone text up to date.
  std::function<void()> update_dev_label;
  // The phones online at this moment (ids); by default the backend's online list.
  std::function<std::vector<std::string>()> online_ids;
  // Hands the chosen phones to the backend; by default the backend's set_targets.
  std::function<void(const std::vector<std::string>&)> set_targets;
};

// Opens the picker; with no phone online shows the notice instead. Returns the dialog's path,
// or "" when none was opened.
std::string dev_picker(const PickerHost& host);

// Grid columns for n cards: 3 from 7 on, 2 from 3 on, else 1.
int picker_cols(int n);
// The canvas width for cols columns: px(cols * 158 + 8).
int picker_canvas_width(int cols);
// The canvas height for cards that ask for need pixels: at least px(60), at most eight rows of
// row_h pixels each (a card with its padding, as the cards drawn measure; 0: px(58) + px(4),
// the guess before a card exists).
int picker_canvas_height(int need, int n, int cols, int row_h = 0);
// Wheel units for a delta: -(delta / 120), truncated toward zero.
int picker_wheel_units(int delta);

// The phones to hand to the backend: the ticked ones (in card order) that are still online.
std::vector<std::string> still_online(const std::vector<std::string>& ticked, const std::vector<std::string>& online);

}  // namespace meridoka::dialogs
