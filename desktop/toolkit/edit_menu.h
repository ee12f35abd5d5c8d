// The edit menu of text fields: Cut, Copy, Paste and Select all on a right, middle or
// Control-left press. It binds no key, so input methods keep working, and it works on the field
// and the clipboard directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meridoka::toolkit {

// Whether the menu keeps the pointer grab that tk_popup takes on X11. Released, the grab lets an
// outside click pass by and the menu stays open; kept, an outside click closes it.
extern bool EDIT_MENU_KEEPS_GRAB;

// Attaches the menu to a text widget or an entry; returns the field.
std::string _attach_entry_menu(std::string_view widget);

// The operations behind the menu, for one field (is_text: a text widget, else an entry).
struct EntryOps {
  std::string w;
  bool is_text = false;

  void _focus() const;
  [[nodiscard]] std::optional<std::string> _sel_text() const;
  void _del_sel() const;
  void _copy() const;
  void _cut() const;
  void _paste() const;
  void _select_all() const;
  // Builds and posts the menu at (x_root, y_root); returns the menu's path.
  std::string _popup(int x_root, int y_root) const;
};

}  // namespace meridoka::toolkit
