// The header under the title bar (header.cpp, device_row.cpp): the logo, the program's name and
// tagline, the pin switch and the phone row, and their operations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/toolkit/flat_btn.h"

namespace meridoka::window {

struct WindowContext;

// The header: its frame, the logo, the device label and the button beside it that opens the
// phone picker, the pin switch and its variable, and what the device label last showed.
struct Header {
  std::string head, logo, dev_lbl;
  std::shared_ptr<toolkit::Button> dev_btn;
  std::string pin_btn;  // the pin switch (check button)
  std::string top_var;  // name of the toolkit boolean variable of the pin switch (false)
  bool top_on() const;  // the variable's current value (false when unreadable)
  std::optional<std::pair<std::string, std::string>> dev_shown;  // (text, colour) last shown
};

// Makes the header in the drawing's body and binds its switch and button through the table of
// bindings.
void build_header(WindowContext& c);
// The root window's -topmost from the pin switch.
void toggle_top(const Header& h, const std::string& root);
// Holds win above the others for ms, then gives always-on-top back to the pin switch.
void flash_topmost_then_restore(WindowContext& c, const std::string& win, int ms = 700);

// Writes the device label (what dev_label_state says), only when what it says has changed.
void update_dev_label(Header& h);
// The same with the label's (text, colour) given.
void update_dev_label(Header& h, const std::pair<std::string, std::string>& state);

}  // namespace meridoka::window
