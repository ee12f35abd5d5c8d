// The window's sending and drop operations: the file and folder dialogs, the text bar's send, the drop target's registration (with back-off) and its pump,
// row clicks, withdrawing sends, deleting received items and opening the received folder.
#pragma once

#include <functional>
#include <string>

#include "desktop/window/context.h"

namespace meridoka::window {

using DropLogFn = std::function<void(const std::string& line)>;
// Makes the drop module ready for a drawing: notes the toolkit's thread (sends may be asked for
// from any thread) and gives the drop module its writer of diagnostic lines (log; nothing:
// base::log_line).
void prepare_drops(DropLogFn log = {});
// Gives the drop module its writer of diagnostic lines (nothing: the one prepare_drops was given).
void drop_set_logger(WindowContext& c, const DropLogFn& log);

// ---- sending (the send header's buttons, the text bar, the send list's rows) ----
void send_files(WindowContext& c, const Json& paths);
// The file chooser, then send_files.
void add_files(WindowContext& c);
// The folder chooser, the folder read on a thread of its own, then send_files; a second press
// while a folder is read stops the reading.
void add_folder(WindowContext& c);
// Sends the text box's content.
void send_text(WindowContext& c);
// Enter sends (Caps Lock or not); with Shift or Control the text widget breaks the line.
void _enter_key(WindowContext& c, Event& e);
void _out_click(WindowContext& c, int idx);
void _out_close(WindowContext& c, int idx);
void clear_out(WindowContext& c);

// ---- drops from other programs ----
// Queues a batch of dropped paths for pump_drops (safe from the drop module's thread).
void enqueue_drop(WindowContext& c, const Json& paths);
// Sends what was dropped and follows the drag hover, every 120 ms.
void pump_drops(WindowContext& c);
// Registers the root's top-level window as a drop target; answers whether that worked.
bool _ole_drop_target(WindowContext& c);
// Registers again, and the first time it works redraws the drop area.
void rearm_drop(WindowContext& c);
// The refresh pass's drop step: registers this drawing's window again when its top-level
// window is not the registered one.
void drop_keepalive(WindowContext& c);
// Revokes this drawing's drop target (the reset before a redraw and the ordered quit call it).
void drop_revoke(WindowContext& c);

// ---- the inbox's rows and the received folder ----
void _inbox_click(WindowContext& c, int idx);
void _inbox_del(WindowContext& c, int idx);
void _inbox_del_all(WindowContext& c);
// Opens the received folder.
void open_folder(WindowContext& c);
// The file of a listed item, or "".
std::string item_path(WindowContext& c, const Json& it);

// The root's top-level window as the window manager sees it (its frame), 0 while none.
std::uintptr_t toplevel_handle(const std::string& root);

}  // namespace meridoka::window
