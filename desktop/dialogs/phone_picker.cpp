// The receiving-phone picker.
#include "desktop/dialogs/phone_picker.h"

#include <algorithm>
#include <map>
#include <memory>

#include "backend/phones/devices.h"
#include "backend/phones/targets.h"
#include "base/json.h"
#include "base/text.h"
#include "desktop/dialogs/dialog_parts.h"
#include "desktop/dialogs/phone_order.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/device_label.h"
#include "i18n/t.h"

namespace meridoka::dialogs {

namespace tk = meridoka::toolkit;

namespace {

// The named member as text; a missing member or one of another type gives an empty string.
std::string text_member(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A two-element Tcl list, used for paddings that differ on the two sides, such as 7 above and 0
// below.
std::vector<tk::Obj> pair(int a, int b) { return {tk::Obj::integer(a), tk::Obj::integer(b)}; }

// State of one open picker. The ticks live in Tcl variables and are read afresh whenever needed.
// Widget callbacks hold weak pointers, so they do nothing once the picker is gone; dev_picker ties
// the owning pointer to the window's destruction.
struct Picker : std::enable_shared_from_this<Picker> {
  PickerHost host;
  Json devs = Json::array();
  int n = 0, cols = 1;
  std::vector<std::string> order;              // phone ids in card order
  std::map<std::string, std::string> vars_;    // phone id -> Tcl variable of its tick
  std::map<std::string, std::string> labels;   // phone id -> name label
  std::string dlg, cv, sb, inner, win;

  // An unknown id makes at() throw and an unset variable makes the Tcl call fail; both count as
  // not ticked.
  bool ticked(const std::string& did) {
    try {
      return tk::call({"set", vars_.at(did)}) == "1";
    } catch (const std::exception&) {
      return false;
    }
  }
  void set_tick(const std::string& did, bool on) { (void)tk::try_call({"set", vars_[did], on ? 1 : 0}); }

  // Collected by walking order, so the ids come out in card order and not in the map's order.
  std::vector<std::string> ticked_ids() {
    std::vector<std::string> ids;
    for (const auto& did : order)
      if (ticked(did)) ids.push_back(did);
    return ids;
  }

  // Hands ids to the backend, keeping only phones still online: a phone that went away meanwhile
  // must not make the backend fall back to every phone. False when none of them is left.
  bool apply(const std::vector<std::string>& ids) {
    // The online list is fetched anew at each call, since phones can leave while the window is
    // open.
    std::vector<std::string> keep = still_online(ids, host.online_ids());
    if (keep.empty()) {
      if (host.set_flash) host.set_flash(i18n::t("这台手机已断开连接"), tk::WARN);
      return false;
    }
    host.set_targets(keep);
    return true;
  }

  // Ticked names are drawn in ink, the others muted. Failures are ignored so that one lost label
  // does not stop the rest.
  void repaint() {
    for (const auto& [did, lbl] : labels) (void)tk::try_call({lbl, "configure", "-fg", ticked(did) ? tk::INK : tk::MUTED});
  }

  void dev_label() {
    if (host.update_dev_label) host.update_dev_label();
  }

  // Tk has already flipped the variable when this runs. Unticking the last phone therefore gives
  // an empty list, and the tick is put back: with only A ticked, a click on A leaves A chosen.
  void on_check(const std::string& did) {
    std::vector<std::string> ids = ticked_ids();
    if (ids.empty()) {
      set_tick(did, true);
      ids = {did};
    }
    apply(ids);
    repaint();
    dev_label();
  }

  // The click on a name: this phone alone is ticked and applied, then the window closes. close
  // comes last because it destroys the widgets; the caller's locked pointer keeps the picker alive
  // until this returns.
  void only(const std::string& did) {
    for (const auto& id : order) set_tick(id, id == did);
    apply({did});
    dev_label();
    close();
  }

  void select_all() {
    for (const auto& id : order) set_tick(id, true);
    // The whole order is offered; apply drops the phones that have gone offline.
    apply(order);
    repaint();
    dev_label();
  }

  void close() { tk::destroy(dlg); }

  // The height of one row of cards with its padding, as the first card asks for it; 0 before
  // a card is drawn.
  int row_height() {
    const auto cards = tk::to_strings(tk::eval({"winfo", "children", inner}));
    if (cards.empty()) return 0;
    const long long h = tk::winfo_int("reqheight", cards.front());
    // Tk reports 1 for a frame not laid out yet, so that counts as unknown. The padding added is
    // the one card gives its grid cell above and below: a 50-pixel card with px(3) = 3 makes a row
    // of 56.
    return h > 1 ? static_cast<int>(h) + 2 * tk::px(3) : 0;
  }

  // Sizes the canvas to the cards, up to the cap of picker_canvas_height, and shows the scrollbar
  // only when they do not fit. Runs once in build and again whenever the inner frame changes size;
  // a Tcl error, for instance from a destroyed window, ends it quietly.
  void fit() {
    try {
      // Brings the requested heights of the frame and its cards up to date before they are read.
      tk::call({"update", "idletasks"});
      const int need = static_cast<int>(tk::winfo_int("reqheight", inner));
      tk::call({cv, "configure", "-height", picker_canvas_height(need, n, cols, row_height())});
      // The scroll region has to follow the content, or the canvas could not scroll to the last
      // row.
      tk::call({cv, "configure", "-scrollregion", tk::eval({cv, "bbox", "all"})});
      const long long h = tk::to_int(tk::eval({cv, "cget", "-height"}));
      if (need > h)
        tk::call({"pack", sb, "-side", "right", "-fill", "y"});
      else
        tk::call({"pack", "forget", sb});
    } catch (const tk::TclError&) {
    }
  }

  void wheel(int delta) {
    // Zero units, from a delta smaller than one notch, scroll nothing.
    const int k = picker_wheel_units(delta);
    if (k != 0) (void)tk::try_call({cv, "yview", "scroll", k, "units"});
  }

  void bind_wheel(const std::string& widget) {
    std::weak_ptr<Picker> weak = weak_from_this();
    auto on = [weak](int fixed) {
      return [weak, fixed](tk::Event& e) {
        // A fixed value of 0 means that the event's own delta is used. X11 reports the wheel as
        // buttons 4 and 5 without a delta, so those bindings supply one notch of 120 up or down.
        if (auto self = weak.lock()) self->wheel(fixed ? fixed : e.delta);
      };
    };
    tk::bind_event(widget, "<MouseWheel>", on(0));
    tk::bind_event(widget, "<Button-4>", on(120));
    tk::bind_event(widget, "<Button-5>", on(-120));
  }

  // Draws one phone's card and enters it in order, vars_ and labels. Cells fill row by row: with 2
  // columns, card 3 goes to row 1, column 1.
  void card(int i, const Json& d) {
    std::weak_ptr<Picker> weak = weak_from_this();
    const std::string did = text_member(d, "id");
    const std::string cell = tk::new_path(inner, "card");
    tk::create("frame", cell, {{"bg", tk::CARD}, {"highlightbackground", tk::LINE}, {"highlightcolor", tk::LINE}, {"highlightthickness", 1}});
    tk::call({"grid", cell, "-row", i / cols, "-column", i % cols, "-padx", tk::px(3), "-pady", tk::px(3), "-sticky", "nsew"});
    // A global variable, since Tk's checkbutton links to a global name; the cell's own name and
    // the index keep the cards apart.
    const std::string var = "::meridoka_pick" + cell.substr(cell.rfind('.') + 1) + "_" + std::to_string(i);
    auto sel = d.find("selected");
    // Only a boolean true starts ticked; a missing or differently typed member leaves the card
    // unticked.
    const bool on = sel != d.end() && sel->is_boolean() && sel->get<bool>();
    // Set before the checkbutton exists, so that the button comes up showing this state.
    tk::call({"set", var, on ? 1 : 0});
    vars_[did] = var;
    order.push_back(did);
    // Global variables outlive widgets, so each one is removed together with its card.
    tk::on_destroy(cell, [var] { (void)tk::try_call({"unset", "-nocomplain", var}); });

    const std::string top = tk::new_path(cell, "top");
    tk::create("frame", top, {{"bg", tk::CARD}});
    tk::call({"pack", top, "-fill", "x", "-padx", tk::px(9), "-pady", tk::Obj::list(pair(tk::px(7), 0))});
    std::string name = text_member(d, "name");
    const std::string nm = tk::new_path(top, "name");
    tk::create("label", nm, {{"text", name.empty() ? i18n::t("手机") : window::escape_label(name)}, {"bg", tk::CARD}, {"fg", on ? tk::INK : tk::MUTED},
                             {"font", tk::font(10, true)}, {"anchor", "w"}, {"cursor", "hand2"}});
    tk::call({"pack", nm, "-side", "left", "-fill", "x", "-expand", 1});
    labels[did] = nm;
    tk::bind_event(nm, "<Button-1>", [weak, did](tk::Event&) { if (auto s = weak.lock()) s->only(did); });
    tk::bind_event(nm, "<Enter>", [nm](tk::Event&) { (void)tk::try_call({nm, "configure", "-fg", tk::BLUE}); });
    // The tick is read when the pointer leaves and not remembered from entering, because it may
    // have changed in between.
    tk::bind_event(nm, "<Leave>", [weak, nm, did](tk::Event&) {
      if (auto s = weak.lock()) (void)tk::try_call({nm, "configure", "-fg", s->ticked(did) ? tk::INK : tk::MUTED});
    });
    const std::string cb = tk::new_path(top, "tick");
    tk::create("checkbutton", cb, {{"variable", var}, {"command", tk::Callback([weak, did] { if (auto s = weak.lock()) s->on_check(did); })},
                                   {"bg", tk::CARD}, {"activebackground", tk::CARD}, {"selectcolor", "#FFFFFF"},
                                   {"bd", 0}, {"highlightthickness", 0}, {"cursor", "hand2"}});
    tk::call({"pack", cb, "-side", "right"});

    const std::string sub = tk::new_path(cell, "sub");
    tk::create("frame", sub, {{"bg", tk::CARD}});
    tk::call({"pack", sub, "-fill", "x", "-padx", tk::px(9), "-pady", tk::Obj::list(pair(0, tk::px(7)))});
    const std::string ip = tk::new_path(sub, "ip");
    tk::create("label", ip, {{"text", text_member(d, "ip")}, {"bg", tk::CARD}, {"fg", "#AEBAC6"}, {"font", tk::font(8)}, {"anchor", "w"}});
    tk::call({"pack", ip, "-side", "left"});
    const std::string dot = tk::new_path(sub, "dot");
    tk::create("canvas", dot, {{"width", tk::px(8)}, {"height", tk::px(8)}, {"bg", tk::CARD}, {"highlightthickness", 0}});
    tk::call({dot, "create", "oval", 1, 1, tk::px(7), tk::px(7), "-fill", "#12A594", "-outline", ""});
    tk::call({"pack", dot, "-side", "right"});
    // Tk delivers wheel events to the card's widgets and not to the canvas beneath, so the binding
    // on the canvas alone would not scroll over them.
    for (const std::string& wdg : {cell, top, sub, nm}) bind_wheel(wdg);
  }

  std::shared_ptr<tk::Button> foot_button(const std::string& foot, const std::string& text, tk::Callback cmd, int padx,
                                          const char* side) {
    auto b = tk::mkbtn(foot, {{"text", text}, {"command", std::move(cmd)}, {"bd", 0}, {"relief", "flat"}, {"bg", "#EDF1F5"},
                              {"fg", tk::INK}, {"activebackground", "#E3E9EF"}, {"activeforeground", tk::INK},
                              {"font", tk::font(10)}, {"cursor", "hand2"}, {"padx", tk::px(padx)}, {"pady", tk::px(6)},
                              {"highlightthickness", 0}});
    tk::call({"pack", b->path(), "-side", side});
    return b;
  }

  // Holds the buttons made by foot_button for as long as the picker lives.
  std::vector<std::shared_ptr<tk::Button>> buttons;

  // The picker must already be owned by a shared_ptr: otherwise weak would be empty and the
  // callbacks would do nothing. This is why the building is not done in a constructor.
  void build() {
    std::weak_ptr<Picker> weak = weak_from_this();
    n = static_cast<int>(devs.size());
    cols = picker_cols(n);
    dlg = tk::new_path(host.root, "picker");
    tk::create("toplevel", dlg, {{"bg", tk::BG}});
    // Kept hidden until size and position are settled, so that it does not appear in one place and
    // jump to another.
    tk::call({"wm", "withdraw", dlg});
    tk::call({"wm", "title", dlg, i18n::t("选择发送的手机")});
    tk::apply_win_icon(dlg);
    tk::call({"wm", "resizable", dlg, 0, 0});
    // Tk hides a transient window along with its master, so the link is left out while the main
    // window is withdrawn; the picker could not be seen otherwise.
    if (tk::call({"wm", "state", host.root}) != "withdrawn") (void)tk::try_call({"wm", "transient", dlg, host.root});

    const std::string wrap = tk::new_path(dlg, "wrap");
    tk::create("frame", wrap, {{"bg", tk::BG}, {"padx", tk::px(18)}, {"pady", tk::px(14)}});
    tk::call({"pack", wrap, "-fill", "both", "-expand", 1});
    const std::string head = tk::new_path(wrap, "head");
    tk::create("frame", head, {{"bg", tk::BG}});
    tk::call({"pack", head, "-fill", "x"});
    const std::string count = tk::new_path(head, "count");
    std::string count_text = base::replace_all(i18n::t("已连接 {n} 台手机"), "{n}", std::to_string(n));
    count_text = base::replace_all(count_text, "{p}", i18n::plural(n));
    tk::create("label", count, {{"text", count_text}, {"bg", tk::BG}, {"fg", tk::INK}, {"font", tk::font(12, true)}});
    tk::call({"pack", count, "-side", "left"});
    const std::string hint = tk::new_path(head, "hint");
    tk::create("label", hint, {{"text", i18n::t("点名字 = 只发给它 · 勾选多台 = 群发")}, {"bg", tk::BG}, {"fg", tk::MUTED}, {"font", tk::font(9)}});
    tk::call({"pack", hint, "-side", "left", "-padx", tk::Obj::list(pair(tk::px(10), 0))});

    const std::string holder = tk::new_path(wrap, "holder");
    tk::create("frame", holder, {{"bg", tk::BG}});
    tk::call({"pack", holder, "-fill", "both", "-expand", 1, "-pady", tk::Obj::list(pair(tk::px(10), 0))});
    cv = tk::new_path(holder, "cv");
    // The height of px(1) is only a start value; fit replaces it once the cards can be measured.
    tk::create("canvas", cv, {{"bg", tk::BG}, {"highlightthickness", 0}, {"width", picker_canvas_width(cols)}, {"height", tk::px(1)}});
    sb = tk::new_path(holder, "sb");
    // The link runs both ways: the scrollbar moves the canvas view, and the canvas reports its
    // view back through -yscrollcommand. The scrollbar is packed later, by fit.
    tk::create("scrollbar", sb, {{"orient", "vertical"}, {"command", tk::Obj::list(std::vector<std::string>{cv, "yview"})}});
    tk::call({cv, "configure", "-yscrollcommand", tk::Obj::list(std::vector<std::string>{sb, "set"})});
    tk::call({"pack", cv, "-side", "left", "-fill", "both", "-expand", 1});
    inner = tk::new_path(cv, "inner");
    tk::create("frame", inner, {{"bg", tk::BG}});
    win = tk::call({cv, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
    tk::bind_event(inner, "<Configure>", [weak](tk::Event&) { if (auto s = weak.lock()) s->fit(); });
    // The embedded frame does not follow the canvas by itself; setting its width here makes the
    // cards fill the columns.
    tk::bind_event(cv, "<Configure>", [weak](tk::Event& e) {
      if (auto s = weak.lock()) (void)tk::try_call({s->cv, "itemconfigure", s->win, "-width", e.width});
    });
    bind_wheel(cv);

    int i = 0;
    for (const Json& d : devs) card(i++, d);
    // Columns in one uniform group with equal weight stay equally wide, however long a name is.
    for (int c = 0; c < cols; ++c) tk::call({"grid", "columnconfigure", inner, c, "-weight", 1, "-uniform", "devcol"});

    const std::string foot = tk::new_path(wrap, "foot");
    tk::create("frame", foot, {{"bg", tk::BG}});
    tk::call({"pack", foot, "-fill", "x", "-pady", tk::Obj::list(pair(tk::px(10), 0))});
    buttons.push_back(foot_button(foot, i18n::t("全选（群发）"), [weak] { if (auto s = weak.lock()) s->select_all(); }, 14, "left"));
    buttons.push_back(foot_button(foot, i18n::t("关闭"), [weak] { if (auto s = weak.lock()) s->close(); }, 16, "right"));

    tk::bind_event(dlg, "<Escape>", [weak](tk::Event&) { if (auto s = weak.lock()) s->close(); });
    tk::call({"wm", "protocol", dlg, "WM_DELETE_WINDOW", tk::make_command([weak](const std::vector<std::string>&) {
                if (auto s = weak.lock()) s->close();
                return std::string();
              }, dlg)});

    try {
      tk::call({"update", "idletasks"});
      // fit changes the canvas height and with it the height the dialog asks for, so layout must
      // run again before the dialog is measured.
      fit();
      tk::call({"update", "idletasks"});
      const long long dw = std::max<long long>(tk::winfo_int("reqwidth", dlg), tk::px(300));
      const long long dh = tk::winfo_int("reqheight", dlg);
      long long gx, gy;
      try {
        const long long rx = tk::winfo_int("rootx", host.root), ry = tk::winfo_int("rooty", host.root);
        // Taking at least the dialog's size keeps the offsets below from going negative. A main
        // window 400 wide at x = 100 with a 500-wide dialog gives x = 100; at 900 wide it gives
        // 100 + 200 = 300.
        const long long rw = std::max<long long>(tk::winfo_int("width", host.root), dw);
        const long long rh = std::max<long long>(tk::winfo_int("height", host.root), dh);
        gx = rx + (rw - dw) / 2;
        // A third of the spare height goes above, so the dialog sits higher than the middle: 300
        // spare pixels put it 100 down.
        gy = ry + (rh - dh) / 3;
      } catch (const tk::TclError&) {
        // If the main window cannot be measured, the screen takes its place.
        gx = (tk::winfo_int("screenwidth", dlg) - dw) / 2;
        gy = (tk::winfo_int("screenheight", dlg) - dh) / 3;
      }
      tk::call({"wm", "geometry", dlg, std::to_string(dw) + "x" + std::to_string(dh) + "+" + std::to_string(std::max(0LL, gx)) + "+" +
                                           std::to_string(std::max(0LL, gy))});
    } catch (const tk::TclError&) {
    }
    // Reached even when measuring failed: the window is then shown without the computed size and
    // place instead of staying hidden.
    tk::keep_in_work_area(dlg);
    (void)tk::try_call({"wm", "deiconify", dlg});
    hold_grab(dlg);
    // Focus is forced only if raising worked, so that Escape reaches the dialog without a click.
    if (tk::try_call({"raise", dlg})) (void)tk::try_call({"focus", "-force", dlg});
  }
};

}  // namespace

// 1 or 2 phones use one column, 3 to 6 use two, 7 or more use three.
int picker_cols(int n) { return n >= 7 ? 3 : n >= 3 ? 2 : 1; }

// 158 design pixels a column plus 8 over all, scaled once at the end: two columns make px(324).
int picker_canvas_width(int cols) { return tk::px(cols * 158 + 8); }

int picker_canvas_height(int need, int n, int cols, int row_h) {
  // Division rounded up: 7 phones in 3 columns give (7 + 2) / 3 = 3 rows.
  const int rows = std::max(1, (n + cols - 1) / cols);
  const int shown = std::min(rows, 8);
  // At most 8 rows show at once: with rows of 56 the cap is 448. Before a card can be measured,
  // px(58) plus px(4) stands in for each row.
  const int cap = row_h > 0 ? shown * row_h : shown * tk::px(58) + shown * tk::px(4);
  // The lower bound is applied last, so it wins over both the content and the cap.
  return std::max(tk::px(60), std::min(need, cap));
}

// One notch is 120, and Tk scrolls up for negative units: 240 gives -2, -120 gives 1. Division
// drops the fraction, so 60 gives 0.
int picker_wheel_units(int delta) { return -(delta / 120); }

// Keeps the order of ticked; an empty result means that none of them is online.
std::vector<std::string> still_online(const std::vector<std::string>& ticked, const std::vector<std::string>& online) {
  std::vector<std::string> keep;
  for (const auto& id : ticked)
    if (std::find(online.begin(), online.end(), id) != online.end()) keep.push_back(id);
  return keep;
}

std::string dev_picker(const PickerHost& host_in) {
  PickerHost host = host_in;
  // The two backend hooks get defaults here. set_flash and update_dev_label may stay empty and are
  // tested where they are called.
  if (!host.online_ids)
    host.online_ids = [] {
      std::vector<std::string> ids;
      for (const auto& d : phones::online_devices()) ids.push_back(d.value("id", std::string()));
      return ids;
    };
  if (!host.set_targets) host.set_targets = [](const std::vector<std::string>& ids) { (void)phones::set_targets(ids); };

  Json devs = Json::array();
  try {
    devs = phones::online_devices();
  } catch (const std::exception&) {
    // A device list that cannot be read is treated like an empty one: a notice, no window and an
    // empty path returned.
    devs = Json::array();
  }
  if (!devs.is_array() || devs.empty()) {
    if (host.set_flash) host.set_flash(i18n::t("还没有手机连上这台电脑"), tk::WARN);
    return {};
  }
  auto p = std::make_shared<Picker>();
  p->host = std::move(host);
  p->devs = order_devices(devs);
  p->build();
  // This handler's copy of p is what keeps the picker alive after the return. It is released when
  // the window is destroyed, by whatever route.
  tk::on_destroy(p->dlg, [p]() mutable { p.reset(); });
  return p->dlg;
}

}  // namespace meridoka::dialogs
