// The window's sending and drop operations as the context's slots: the file and folder
// dialogs, the text bar's send, the drop target's registration (with back-off) and its pump,
// row clicks, withdrawing sends, deleting received items and opening the received folder.
#pragma once

#include "desktop/window/context.h"

namespace meridoka::window {

// Fills the slots of the "sending and drops" group of c.
void fill_drop_ops(WindowContext& c);

// The root's top-level window as the window manager sees it (its frame), 0 while none.
std::uintptr_t toplevel_handle(const std::string& root);

}  // namespace meridoka::window
