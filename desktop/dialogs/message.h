// The program's common message window: a heading, a body text, a light grey "知道了" button that
// closes it, and optionally blue action buttons, each of which runs its command and closes the
// window. It stands in for the toolkit's standard message box so that every message looks like
// the rest of the program. `msg_win` returns at once; `msg_ask` waits for the user's choice.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meridoka::dialogs {

// What kind of message it is: only the heading's colour differs (ink, warning amber, error red).
enum class MsgKind { info, warning, error };

// One blue action button: its label (shown as given: pass translated text) and its command.
struct MsgAction {
  std::string label;
  std::function<void()> command;
};

// Builds and shows the message window over parent (a toolkit window path, "." for the main
// window) and returns its path at once. title is the window title and the heading, body the text
// (line breaks kept, wrapped at px(320)); neither is translated here. The row reads, left to
// right, "知道了" then the actions in the given order, flush right. Escape, "知道了" and the
// close box close it without running a command; an action runs its command, then the window is
// destroyed (also when the command throws; the exception then reaches the toolkit's error
// handler, which logs it). The window holds the application's input grab while open.
// A parent that does not exist, or any other failure to build the window, throws TclError.
std::string msg_win(std::string_view parent, std::string_view title, std::string_view body,
                    std::vector<MsgAction> actions = {}, MsgKind kind = MsgKind::info);

// The same window with actions labelled as given, waiting (the toolkit keeps handling events)
// until it closes. Returns the index of the action chosen, or -1 when it was closed by "知道了",
// Escape, its close box, or destroyed from elsewhere. Main thread only.
int msg_ask(std::string_view parent, std::string_view title, std::string_view body,
            const std::vector<std::string>& actions, MsgKind kind = MsgKind::info);

// The order in which the row's buttons are packed at its right side: the actions from the last
// to the first, then the close button (index -1). Packing right to left this way makes the row
// read "知道了", then the actions in order.
std::vector<int> msg_pack_order(std::size_t n_actions);

// Where the window goes: centred across the parent, px(80) below its top. x = parent_x +
// floor((parent_w - w) / 2), so a window wider than the parent starts left of it, possibly at a
// negative x; the place is not kept on the screen.
struct MsgPlace {
  long long x = 0, y = 0;
  bool operator==(const MsgPlace&) const = default;
};
MsgPlace msg_place(long long parent_x, long long parent_y, long long parent_w, long long w, int down);

}  // namespace meridoka::dialogs
