// The common message window (see message.h).
#include "desktop/dialogs/message.h"

#include <memory>
#include <utility>

#include "desktop/dialogs/dialog_parts.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

using namespace toolkit;

namespace {

std::string_view heading_colour(MsgKind kind) {
  switch (kind) {
    case MsgKind::warning: return WARN;
    case MsgKind::error: return ERR;
    case MsgKind::info: break;
  }
  return INK;
}

}  // namespace

std::vector<int> msg_pack_order(std::size_t n_actions) {
  std::vector<int> order;
  // The index is unsigned, so the loop stops at 0 and pushes i - 1. Two actions give 1, 0, -1;
  // none gives just -1.
  for (std::size_t i = n_actions; i > 0; --i) order.push_back(static_cast<int>(i - 1));
  order.push_back(-1);
  return order;
}

MsgPlace msg_place(long long parent_x, long long parent_y, long long parent_w, long long w, int down) {
  // floor_div rounds down for negative differences too: a parent 500 wide and a window 701 wide
  // give -201, hence an offset of -101, where plain division would give -100.
  return {parent_x + floor_div(parent_w - w, 2), parent_y + down};
}

std::string msg_win(std::string_view parent, std::string_view title, std::string_view body,
                    std::vector<MsgAction> actions, MsgKind kind) {
  // parent may be a widget inside a window; placing and measuring use the toplevel that contains
  // it.
  std::string owner = winfo("toplevel", parent);
  std::string w = new_path(parent, "msg");
  make_dialog(w, owner, title);
  DialogText text;
  text.heading = std::string(title);
  text.heading_fg = heading_colour(kind);
  text.heading_size = 13;
  text.body = std::string(body);
  text.padx = 22;
  text.pady = 18;
  std::string row = dialog_box(w, text);

  for (int i : msg_pack_order(actions.size())) {
    if (i >= 0) {
      // Only the command is moved out of the entry; its label is still read below. The shared
      // pointer lets copies of go use the same command.
      auto cmd = std::make_shared<std::function<void()>>(std::move(actions[static_cast<std::size_t>(i)].command));
      auto go = [w, cmd] {
        try {
          if (*cmd) (*cmd)();
        } catch (...) {
          destroy(w);
          throw;
        }
        // Destroying comes after the command, so msg_ask, which waits for the window to vanish,
        // finds the choice already stored.
        destroy(w);
      };
      row_button(row, actions[static_cast<std::size_t>(i)].label, go, RowButtonLook::action, 16);
    } else {
      row_button(row, i18n::t("知道了"), [w] { destroy(w); }, RowButtonLook::close, 16, 8);
    }
  }
  bind_event(w, "<Escape>", [w](Event&) { destroy(w); });

  // Pending layout work must run first, or the requested size would not yet count the text and
  // buttons just packed.
  call({"update", "idletasks"});
  long long ww = winfo_int("reqwidth", w), wh = winfo_int("reqheight", w);
  MsgPlace at = msg_place(winfo_int("rootx", owner), winfo_int("rooty", owner), winfo_int("width", owner), ww, px(80));
  call({"wm", "geometry", w,
        std::to_string(ww) + "x" + std::to_string(wh) + "+" + std::to_string(at.x) + "+" +
            std::to_string(at.y)});
  keep_in_work_area(w);
  call({"wm", "deiconify", w});
  try_call({"raise", w});
  hold_grab(w);
  return w;
}

int msg_ask(std::string_view parent, std::string_view title, std::string_view body,
            const std::vector<std::string>& actions, MsgKind kind) {
  // Shared with the button commands, which overwrite it with their index; closing by another way
  // leaves -1.
  auto chosen = std::make_shared<int>(-1);
  std::vector<MsgAction> acts;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    acts.push_back({actions[i], [chosen, i] { *chosen = static_cast<int>(i); }});
  }
  std::string w = msg_win(parent, title, body, std::move(acts), kind);
  try_call({"tkwait", "window", w});
  return *chosen;
}

}  // namespace meridoka::dialogs
