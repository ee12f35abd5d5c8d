// The pieces the program's small dialogs (the message window, the quit confirmation) are built
// from, so that they look and behave alike: the withdrawn toplevel they are built in, the
// padded box with a heading and a body text, and the row of buttons at its foot.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace meridoka::dialogs {

// Makes w a toplevel with the program's background, withdrawn while it is built, titled, with
// the window icon and a fixed size, and a transient of owner unless owner is withdrawn (a
// transient of a withdrawn window stays withdrawn with it: while the main window is in the
// tray the dialog stands alone, so that it is seen).
void make_dialog(const std::string& w, const std::string& owner, std::string_view title);

// Makes w (a toplevel) hold the application's input grab while it is on the screen: the grab
// goes to the latest such window that is viewable, and is released when none is (a dialog that
// goes with its withdrawn or iconified owner never leaves the program frozen by a window nobody
// sees). While w holds the grab, the keyboard that lands in another window of the program (a
// click on the window behind, the window manager activating the main window) comes back to w,
// so that its keys, Escape among them, reach the window in front.
void hold_grab(const std::string& w);

// How a dialog's box and its text are laid out (sizes before scaling).
struct DialogText {
  std::string heading;
  std::string_view heading_fg;
  int heading_size = 12;
  std::string body;
  int wrap = 320;           // where the body wraps
  int above = 8, below = 14;  // the body's space above and below
  int padx = 20, pady = 16;   // the box's padding
};

// Packs the box into w with its heading and body (left-aligned, line breaks kept) and an empty
// button row under them, filling the width; returns the row's path.
std::string dialog_box(const std::string& w, const DialogText& text);

// The kinds of buttons a row holds: the light grey one that closes, the blue action, the red
// one that ends something.
enum class RowButtonLook { close, action, danger };

// A flat button packed at the row's right side (so the button packed first stands rightmost),
// gap (before scaling) the space at its right, padx its inner padding; returns its path.
std::string row_button(const std::string& row, std::string_view label, std::function<void()> command,
                       RowButtonLook look, int padx, int gap = 0);

}  // namespace meridoka::dialogs
