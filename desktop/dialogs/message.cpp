// The common message window (see message.h).
#include "desktop/dialogs/message.h"

#include <memory>
#include <utility>

#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

using namespace toolkit;

namespace {

long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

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
  for (std::size_t i = n_actions; i > 0; --i) order.push_back(static_cast<int>(i - 1));
  order.push_back(-1);
  return order;
}

MsgPlace msg_place(long long parent_x, long long parent_y, long long parent_w, long long w, int down) {
  return {parent_x + floor_div(parent_w - w, 2), parent_y + down};
}

std::string msg_win(std::string_view parent, std::string_view title, std::string_view body,
                    std::vector<MsgAction> actions, MsgKind kind) {
  std::string owner = winfo("toplevel", parent);
  std::string w = new_path(parent, "msg");
  create("toplevel", w, {{"bg", BG}});
  call({"wm", "withdraw", w});
  call({"wm", "title", w, title});
  apply_win_icon(w);
  call({"wm", "resizable", w, 0, 0});
  // A transient of a withdrawn window stays withdrawn with it: while the main window is in the
  // tray the message stands alone, so that it is seen.
  try {
    if (call({"wm", "state", owner}) != "withdrawn") call({"wm", "transient", w, owner});
  } catch (const TclError&) {
  }

  std::string box = new_path(w, "box");
  create("frame", box, {{"bg", BG}, {"padx", px(22)}, {"pady", px(18)}});
  call({"pack", box, "-fill", "both", "-expand", 1});
  std::string head = new_path(box, "head");
  create("label", head, {{"text", title}, {"bg", BG}, {"fg", heading_colour(kind)}, {"font", font(13, true)}});
  call({"pack", head, "-anchor", "w"});
  std::string text = new_path(box, "body");
  create("label", text, {{"text", body}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)},
                         {"justify", "left"}, {"wraplength", px(320)}});
  call({"pack", text, "-anchor", "w", "-pady", Obj::list(std::vector<std::string>{
                                               std::to_string(px(8)), std::to_string(px(14))})});
  std::string row = new_path(box, "row");
  create("frame", row, {{"bg", BG}});
  call({"pack", row, "-fill", "x"});

  for (int i : msg_pack_order(actions.size())) {
    if (i >= 0) {
      auto cmd = std::make_shared<std::function<void()>>(std::move(actions[static_cast<std::size_t>(i)].command));
      auto go = [w, cmd] {
        try {
          if (*cmd) (*cmd)();
        } catch (...) {
          destroy(w);
          throw;
        }
        destroy(w);
      };
      auto b = mkbtn(row, {{"text", actions[static_cast<std::size_t>(i)].label}, {"command", go},
                           {"bd", 0}, {"relief", "flat"}, {"bg", BLUE}, {"fg", "#FFFFFF"},
                           {"activebackground", "#2C6DB5"}, {"activeforeground", "#FFFFFF"},
                           {"font", font(10, true)}, {"cursor", "hand2"}, {"padx", px(16)},
                           {"pady", px(7)}, {"highlightthickness", 0}});
      call({"pack", b->path(), "-side", "right"});
    } else {
      auto b = mkbtn(row, {{"text", i18n::t("知道了")}, {"command", [w] { destroy(w); }},
                           {"bd", 0}, {"relief", "flat"}, {"bg", "#EDF1F5"}, {"fg", INK},
                           {"activebackground", "#E3E9EF"}, {"activeforeground", INK},
                           {"font", font(10)}, {"cursor", "hand2"}, {"padx", px(16)},
                           {"pady", px(7)}, {"highlightthickness", 0}});
      call({"pack", b->path(), "-side", "right", "-padx",
            Obj::list(std::vector<std::string>{"0", std::to_string(px(8))})});
    }
  }
  bind_event(w, "<Escape>", [w](Event&) { destroy(w); });

  call({"update", "idletasks"});
  long long ww = winfo_int("reqwidth", w), wh = winfo_int("reqheight", w);
  MsgPlace at = msg_place(winfo_int("rootx", owner), winfo_int("rooty", owner), winfo_int("width", owner), ww, px(80));
  call({"wm", "geometry", w,
        std::to_string(ww) + "x" + std::to_string(wh) + "+" + std::to_string(at.x) + "+" +
            std::to_string(at.y)});
  call({"wm", "deiconify", w});
  try_call({"raise", w});
  try_call({"grab", "set", w});
  return w;
}

int msg_ask(std::string_view parent, std::string_view title, std::string_view body,
            const std::vector<std::string>& actions, MsgKind kind) {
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
