// The text bar: a three-line text box with a slim scroll bar that shows only while the text is
// longer than the box, a grey placeholder while it is empty and unfocused, and the send button.
#pragma once

#include <memory>
#include <string>

#include "desktop/toolkit/flat_btn.h"

namespace meridoka::window {

struct WindowContext;

// The text bar: its widgets, the placeholder and where the bar is packed.
struct TextBar {
  std::string tbar, tbar_box, text_entry, sb_hold, tbar_sb;  // bar, box, text, scroll bar's holder, scroll bar
  std::shared_ptr<toolkit::Button> send_btn;
  std::string PH_TEXT;  // the placeholder in the drawing's language
  bool ph = true;       // the box shows the placeholder
  std::string _tbar_layout = "inline";  // "inline" or "bottom" (the height fit pins it down)
  // The bar is hidden (text or send module off): window_fit and the pinning leave it so.
  bool tbar_hidden = false;
};

// Makes the bar in the drawing's body and binds its keys and button through the table of
// bindings.
void build_text_bar(WindowContext& c);
// The scroll bar shown while the text is longer than the box, hidden otherwise.
void _tbar_yscroll(TextBar& bar, double first, double last);
// The placeholder in the empty box, and out of it.
void ph_show(TextBar& bar);
void ph_hide(TextBar& bar);
// Keeps the insertion cursor in sight.
void _keep_caret(const TextBar& bar);

}  // namespace meridoka::window
