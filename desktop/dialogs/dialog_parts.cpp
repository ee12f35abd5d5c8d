// The shared pieces of the small dialogs (see dialog_parts.h).
#include "desktop/dialogs/dialog_parts.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::dialogs {

using namespace toolkit;

namespace {

Obj pad_pair(int first, int second) {
  return Obj::list(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

// The checks put off until the toolkit has settled a focus change; never freed, like the root.
Timers& grab_timers() {
  static Timers* t = new Timers();
  return *t;
}

bool viewable(const std::string& w) {
  try {
    return exists(w) && winfo_int("viewable", w) != 0;
  } catch (const TclError&) {
    return false;
  }
}

std::string grab_holder() {
  try {
    return call({"grab", "current"});
  } catch (const TclError&) {
    return {};
  }
}

// Whether path is w or lies inside w's window tree (its own widgets, not other toplevels).
bool inside(const std::string& path, const std::string& w) {
  if (path == w) return true;
  if (path.size() <= w.size() || path.compare(0, w.size(), w) != 0 || path[w.size()] != '.') return false;
  try {
    return winfo("toplevel", path) == w;
  } catch (const TclError&) {
    return false;
  }
}

// Brings the keyboard back to w, the grab's holder, when it rests in another window of the
// program (which the grab leaves deaf to keys). Empty: another program has the keyboard, and
// keeps it.
void claim_focus(const std::string& w) {
  if (!viewable(w) || grab_holder() != w) return;
  std::string now;
  try {
    now = call({"focus"});
  } catch (const TclError&) {
    return;
  }
  if (!now.empty() && !inside(now, w)) (void)try_call({"focus", "-force", w});
}

// The windows that asked for the grab, oldest first.
std::vector<std::string>& grab_holders() {
  static auto* all = new std::vector<std::string>();
  return *all;
}

// Gives the grab to the latest holder on the screen (leaving out `going`, a holder that is being
// unmapped or destroyed), or releases it when none is shown. A grab of another window that is
// shown (the toolkit's own file chooser or question box, a posted menu) is left alone.
void settle_grab(const std::string& going = {}) {
  auto& all = grab_holders();
  all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& w) { return !exists(w); }), all.end());
  const std::string now = grab_holder();
  const bool ours = now.empty() || now == going || std::find(all.begin(), all.end(), now) != all.end();
  if (!ours && viewable(now)) return;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (*it == going || !viewable(*it)) continue;
    if (now != *it) (void)try_call({"grab", "set", *it});
    claim_focus(*it);
    return;
  }
  if (!now.empty() && ours) (void)try_call({"grab", "release", now});
}

// Once per interpreter: the keyboard that lands in a window of the program outside the grab's
// holder (the window manager activating the main window, a redraw focusing it) goes back to the
// holder.
void watch_focus() {
  try {
    if (call({"info", "exists", "::meridoka_grab_focus_watch"}) == "1") return;
    call({"set", "::meridoka_grab_focus_watch", 1});
  } catch (const TclError&) {
    return;
  }
  bind_event("all", "<FocusIn>", [](Event& e) {
    const std::string h = grab_holder();
    const auto& all = grab_holders();
    if (h.empty() || inside(e.widget, h) || std::find(all.begin(), all.end(), h) == all.end()) return;
    grab_timers().after(0, [h] { claim_focus(h); });
  }, true);
}

}  // namespace

void hold_grab(const std::string& w) {
  grab_holders().push_back(w);
  bind_event(w, "<Map>", [w](Event& e) {
    if (e.widget == w) settle_grab();
  }, true);
  bind_event(w, "<Unmap>", [w](Event& e) {
    if (e.widget == w) settle_grab(w);
  }, true);
  watch_focus();
  // A click on another window of the program reaches w (the grab sends it here) while the
  // window manager hands the keyboard to the window clicked, which the toolkit then leaves
  // without a focus: once the window manager is done, the keyboard comes back to w.
  bind_event(w, "<ButtonPress>", [w](Event& e) {
    try {
      const long long x = winfo_int("rootx", w), y = winfo_int("rooty", w);
      if (e.x_root >= x && e.y_root >= y && e.x_root < x + winfo_int("width", w) &&
          e.y_root < y + winfo_int("height", w))
        return;
    } catch (const TclError&) {
      return;
    }
    grab_timers().after(150, [w] {
      if (viewable(w) && grab_holder() == w) (void)try_call({"focus", "-force", w});
    });
  }, true);
  on_destroy(w, [w] {
    auto& all = grab_holders();
    all.erase(std::remove(all.begin(), all.end(), w), all.end());
    settle_grab(w);
  });
  settle_grab();
}

void make_dialog(const std::string& w, const std::string& owner, std::string_view title) {
  create("toplevel", w, {{"bg", BG}});
  call({"wm", "withdraw", w});
  call({"wm", "title", w, title});
  apply_win_icon(w);
  call({"wm", "resizable", w, 0, 0});
  try {
    if (call({"wm", "state", owner}) != "withdrawn") call({"wm", "transient", w, owner});
  } catch (const TclError&) {
  }
}

std::string dialog_box(const std::string& w, const DialogText& text) {
  std::string box = new_path(w, "box");
  create("frame", box, {{"bg", BG}, {"padx", px(text.padx)}, {"pady", px(text.pady)}});
  call({"pack", box, "-fill", "both", "-expand", 1});
  std::string head = new_path(box, "head");
  create("label", head, {{"text", text.heading}, {"bg", BG}, {"fg", text.heading_fg},
                         {"font", font(text.heading_size, true)}});
  call({"pack", head, "-anchor", "w"});
  std::string body = new_path(box, "body");
  create("label", body, {{"text", text.body}, {"bg", BG}, {"fg", MUTED}, {"font", font(10)},
                         {"justify", "left"}, {"wraplength", px(text.wrap)}});
  call({"pack", body, "-anchor", "w", "-pady", pad_pair(px(text.above), px(text.below))});
  std::string row = new_path(box, "row");
  create("frame", row, {{"bg", BG}});
  call({"pack", row, "-fill", "x"});
  return row;
}

std::string row_button(const std::string& row, std::string_view label, std::function<void()> command,
                       RowButtonLook look, int padx, int gap) {
  std::string_view bg = "#EDF1F5", active = "#E3E9EF", fg = INK;
  bool bold = false;
  if (look == RowButtonLook::action) {
    bg = BLUE, active = "#2C6DB5", fg = "#FFFFFF", bold = true;
  } else if (look == RowButtonLook::danger) {
    bg = "#D64545", active = "#BE3A3A", fg = "#FFFFFF", bold = true;
  }
  auto b = mkbtn(row, {{"text", label}, {"command", std::move(command)}, {"bd", 0}, {"relief", "flat"},
                       {"bg", bg}, {"fg", fg}, {"activebackground", active}, {"activeforeground", fg},
                       {"font", font(10, bold)}, {"cursor", "hand2"}, {"padx", px(padx)}, {"pady", px(7)},
                       {"highlightthickness", 0}});
  if (gap > 0) {
    call({"pack", b->path(), "-side", "right", "-padx", pad_pair(0, px(gap))});
  } else {
    call({"pack", b->path(), "-side", "right"});
  }
  return b->path();
}

}  // namespace meridoka::dialogs
