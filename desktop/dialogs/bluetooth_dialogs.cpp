// The Bluetooth chooser, hand-offs and send dialog.
#include "desktop/dialogs/bluetooth_dialogs.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "base/app_log.h"
#include "base/text.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/geometry.h"
#include "desktop/toolkit/images.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/queue.h"
#include "i18n/t.h"
#include "platform/bluetooth.h"

namespace meridoka::dialogs {

namespace tk = meridoka::toolkit;

namespace {

// A pair of integers for pack's -padx or -pady: left and right, or top and bottom.
std::vector<tk::Obj> pad(int a, int b) { return {tk::Obj::integer(a), tk::Obj::integer(b)}; }

// Whether p's drawing is still the one in force (a redraw replaces it).
bool still_current(const BluetoothParts& p) { return p.current && p.current(); }

// One message of a search worker to its dialog.
struct SearchMessage {
  std::string kind;  // "quick", "full" or "error"
  // For "error" only result.error is filled in; the device list stays empty.
  platform::BluetoothSearchResult result;
};

}  // namespace

// Opens the system's Bluetooth window for the mode and reports the outcome as a flash message. The
// name is not passed to the platform call; it only selects the message telling the user which
// device to pick there.
void bt_hand_off(const BluetoothParts& p, const std::string& mode, const std::string& name) {
  std::string err;
  try {
    // A non-empty return value is an error text to show. An exception is turned into such a text
    // below, so both kinds of failure share one path.
    err = platform::bluetooth_open(mode);
  } catch (const std::exception& e) {
    base::log_line(std::string("蓝牙向导启动失败: ") + e.what() + "\n" + base::short_stack(3));
    err = i18n::t("启动蓝牙失败，详情见 data\\app.log");
  }
  if (!err.empty())
    p.set_flash(err, tk::WARN, 4.5);
  else if (mode == "receive")
    p.set_flash(i18n::t("蓝牙接收已打开：请从手机「分享 → 蓝牙」发给这台电脑"), tk::OK, 4.5);
  else if (!name.empty())
    p.set_flash(base::replace_all(i18n::t("在蓝牙向导里选「%s」这台设备"), "%s", name), tk::OK, 5.0);
  else
    p.set_flash(i18n::t("蓝牙发送向导已打开：选文件 → 选手机的蓝牙名称"), tk::OK, 4.5);
  p.force_refresh();
}

// Receiving goes straight to the system's window, while every other mode opens the send dialog
// with its own device search.
void bt_click(const BluetoothParts& p, const std::string& mode) {
  if (mode != "receive") {
    open_bt_send(p);
    p.force_refresh();
    return;
  }
  bt_hand_off(p, "receive", "");
}

// Shows the small send-or-receive chooser. One chooser is kept per p.open: a second request brings
// the existing window forward instead of building another.
void bt_menu(const BluetoothParts& p) {
  const std::string old = p.open->menu;
  if (!old.empty()) {
    try {
      // The chooser's own handlers destroy it without clearing the stored path, so a non-empty
      // path may be stale and has to be checked.
      if (tk::exists(old)) {
        tk::call({"raise", old});
        tk::call({"focus", "-force", old});
        return;
      }
    } catch (const tk::TclError&) {
      // The window failed while being raised; forget it and go on to build a new one.
      p.open->menu.clear();
    }
  }
  const std::string w = tk::new_path(p.root, "btmenu");
  tk::create("toplevel", w, {{"bg", tk::CARD}});
  tk::call({"wm", "withdraw", w});
  p.open->menu = w;
  tk::call({"wm", "title", w, i18n::t("蓝牙发送 / 接收")});
  tk::apply_win_icon(w);
  tk::call({"wm", "resizable", w, 0, 0});
  (void)tk::try_call({"wm", "transient", w, p.root});
  if (tk::try_call({"wm", "attributes", w, "-topmost", 1})) p.flash_topmost(w, 900);

  const std::string q = tk::new_path(w, "q");
  tk::create("label", q, {{"text", i18n::t("要用蓝牙做什么？")}, {"fg", tk::INK}, {"bg", tk::CARD}, {"font", tk::font(11, true)}});
  tk::call({"pack", q, "-padx", tk::px(22), "-pady", tk::Obj::list(pad(tk::px(16), tk::px(10)))});
  const std::string row = tk::new_path(w, "row");
  tk::create("frame", row, {{"bg", tk::CARD}});
  tk::call({"pack", row, "-padx", tk::px(22), "-pady", tk::Obj::list(pad(0, tk::px(16)))});
  // Takes copies of p and w because the buttons are pressed after bt_menu has returned. The
  // chooser closes first in either case; the action runs only if the drawing it was opened from
  // has not been replaced meanwhile.
  auto pick = [p, w](const std::string& mode) {
    tk::destroy(w);
    if (still_current(p)) bt_click(p, mode);
  };
  auto button = [&](const std::string& text, std::string mode) {
    auto b = tk::mkbtn(row, {{"text", text}, {"command", tk::Callback([pick, mode] { pick(mode); })}, {"bg", "#EDF3F8"},
                             {"fg", tk::BLUE}, {"activebackground", "#E0EBF3"}, {"activeforeground", tk::BLUE},
                             {"relief", "flat"}, {"bd", 0}, {"highlightthickness", 0}, {"cursor", "hand2"},
                             {"font", tk::font(11, true)}, {"padx", tk::px(22)}, {"pady", tk::px(10)}});
    tk::call({"pack", b->path(), "-side", "left"});
  };
  // A muted direction hint beside a button. The right padding separates the first pair from the
  // second, so the last caption passes 0.
  auto caption = [&](const std::string& text, int right) {
    const std::string l = tk::new_path(row, "cap");
    tk::create("label", l, {{"text", text}, {"fg", tk::MUTED}, {"bg", tk::CARD}, {"font", tk::font(9)}});
    tk::call({"pack", l, "-side", "left", "-padx", tk::Obj::list(pad(tk::px(8), right))});
  };
  button(i18n::t("发送"), "send");
  caption(i18n::t("  电脑 → 手机"), tk::px(18));
  button(i18n::t("接收"), "receive");
  caption(i18n::t("  手机 → 电脑"), 0);
  tk::bind_event(w, "<Escape>", [w](tk::Event&) { tk::destroy(w); });
  try {
    tk::call({"update", "idletasks"});
    auto [x, y] = bt_menu_place(tk::winfo_int("rootx", p.root), tk::winfo_int("rooty", p.root), tk::winfo_int("width", p.root));
    // Only a position is given, so the window keeps the size its content asks for.
    tk::call({"wm", "geometry", w, "+" + std::to_string(x) + "+" + std::to_string(y)});
  } catch (const tk::TclError&) {
  }
  tk::keep_in_work_area(w);
  if (tk::try_call({"wm", "deiconify", w})) (void)tk::try_call({"raise", w});
}

namespace {

// One open send dialog.
struct SendDialog : std::enable_shared_from_this<SendDialog> {
  // A copy, since the dialog outlives the call that opened it. Its open pointer still leads to the
  // same record of open windows.
  BluetoothParts parts;
  std::string dlg, stat, canvas, inner, sb;
  // The canvas item that holds the inner frame; the canvas's resize handler needs it to set the
  // frame's width.
  std::string cwin;
  std::shared_ptr<tk::Button> rescan;
  // Keeps the button objects alive as long as the dialog, including those build does not store in
  // a member.
  std::vector<std::shared_ptr<tk::Button>> buttons;
  // Shared with the search thread, which holds its own reference and can still post a result after
  // the dialog is gone.
  std::shared_ptr<window::SafeQueue<SearchMessage>> q = std::make_shared<window::SafeQueue<SearchMessage>>();
  // v is set while a search runs and blocks a second one. alive turns false when the dialog closes
  // and stops poll. polling tells that a timer chain exists, so start does not add another.
  struct {
    bool v = false, alive = true, polling = false;
  } busy;

  // The status line's text; the window takes the size the new text asks for (a long text wraps
  // to more lines), so nothing below it is cut.
  void set_stat(const std::string& text, std::string_view color = tk::MUTED) {
    if (tk::try_call({stat, "configure", "-text", text, "-fg", color}) && tk::exists(dlg)) place();
  }

  // Asks Tk for the children rather than keeping a list, so the note label is removed as well as
  // the device rows.
  void clear_rows() {
    for (const auto& child : tk::to_strings(tk::eval({"winfo", "children", inner}))) tk::destroy(child);
  }

  // Gives the window its requested size and computes its position again. Called before the first
  // showing and after content or status changes; a Tcl error leaves the window where it was.
  void place() {
    try {
      tk::call({"update", "idletasks"});
      const long long dw = tk::winfo_int("reqwidth", dlg), dh = tk::winfo_int("reqheight", dlg);
      bool shown = false;
      try {
        // A minimised or withdrawn main window has no useful position, so the dialog is then
        // centred on the screen. A failed query counts as hidden too.
        shown = tk::winfo_int("viewable", parts.root) != 0 && tk::call({"wm", "state", parts.root}) != "withdrawn";
      } catch (const tk::TclError&) {
        shown = false;
      }
      auto [x, y] = bt_send_place(shown, tk::winfo_int("rootx", parts.root), tk::winfo_int("rooty", parts.root),
                                  tk::winfo_int("width", parts.root), tk::winfo_int("height", parts.root), dw, dh,
                                  tk::winfo_int("screenwidth", dlg), tk::winfo_int("screenheight", dlg));
      tk::call({"wm", "geometry", dlg, std::to_string(dw) + "x" + std::to_string(dh) + "+" + std::to_string(x) + "+" + std::to_string(y)});
    } catch (const tk::TclError&) {
    }
  }

  // One row's height with its padding, as the rows drawn ask for it (they all share one
  // padding); 0 before a row is drawn.
  int row_height(int n) {
    if (n <= 0) return 0;
    (void)tk::try_call({"update", "idletasks"});
    try {
      // The average over all rows: 5 rows asking for 240 pixels give 48. A height of 1 is what Tk
      // reports for a frame not laid out yet, so it counts as unknown and the caller's default
      // applies.
      const long long need = tk::winfo_int("reqheight", inner);
      return need > 1 ? static_cast<int>(need / n) : 0;
    } catch (const tk::TclError&) {
      return 0;
    }
  }

  // Adapts the list to its present children. The note label counts as one row, so a list showing
  // only a note is one row high.
  void fit() {
    const int n = static_cast<int>(tk::to_strings(tk::eval({"winfo", "children", inner})).size());
    tk::call({canvas, "configure", "-height", bt_list_height(n, row_height(n))});
    // The limit of 5 matches the cap in bt_list_height: the scrollbar appears just when rows no
    // longer fit. Testing whether it is mapped avoids packing or removing it twice.
    const bool mapped = tk::winfo_int("ismapped", sb) != 0;
    if (n > 5 && !mapped) tk::call({"pack", sb, "-side", "right", "-fill", "y"});
    if (n <= 5 && mapped) tk::call({"pack", "forget", sb});
    try {
      tk::call({"update", "idletasks"});
      // An empty geometry drops the fixed size set by an earlier place, so the window can follow
      // its content again before it is measured.
      tk::call({"wm", "geometry", dlg, ""});
      place();
    } catch (const tk::TclError&) {
    }
  }

  // Scrolls one unit per event and uses only the sign of delta: positive moves up, zero or
  // negative moves down.
  void wheel(int delta) { (void)tk::try_call({canvas, "yview", "scroll", delta > 0 ? -1 : 1, "units"}); }

  // X11 reports the wheel as buttons 4 and 5, which carry no delta, so those get a fixed 120 or
  // -120. The 0 passed for MouseWheel means that the event's own delta is used.
  void bind_wheel(const std::string& w) {
    std::weak_ptr<SendDialog> weak = weak_from_this();
    auto on = [weak](int fixed) {
      return [weak, fixed](tk::Event& e) {
        if (auto s = weak.lock()) s->wheel(fixed ? fixed : e.delta);
      };
    };
    tk::bind_event(w, "<MouseWheel>", on(0));
    tk::bind_event(w, "<Button-4>", on(120));
    tk::bind_event(w, "<Button-5>", on(-120));
  }

  void close() {
    busy.alive = false;
    // The record is cleared only if it still names this dialog; after a redraw or a newer dialog
    // it belongs to someone else.
    if (still_current(parts) && parts.open->send == dlg) parts.open->send.clear();
    // Fires the destroy hook from open_bt_send, which drops the owning reference. The handlers'
    // locked pointer keeps this object alive until close returns.
    tk::destroy(dlg);
  }

  // Schedules a single poll in 150 ms; poll arms the next one itself. The weak pointer lets a
  // timer that fires after the dialog is gone do nothing, and the chain ends once the drawing has
  // been replaced.
  void arm_poll() {
    if (!still_current(parts)) return;
    std::weak_ptr<SendDialog> weak = weak_from_this();
    try {
      parts.after(150, [weak] {
        if (auto s = weak.lock()) s->poll();
      });
    } catch (const std::exception&) {
    }
  }

  // Begins a search: resets the list to a note, locks the rescan button and runs the slow platform
  // calls on a separate thread. Results come back through the queue to poll.
  void start() {
    if (busy.v) return;
    busy.v = true;
    // After a finished search the chain is normally still running, so a rescan reuses it. Arming a
    // second would double the polling.
    if (!busy.polling) {
      busy.polling = true;
      arm_poll();
    }
    clear_rows();
    const std::string l = tk::new_path(inner, "note");
    tk::create("label", l, {{"text", i18n::t("正在搜索附近设备…（约 5 秒）")}, {"bg", tk::CARD}, {"fg", tk::MUTED},
                            {"font", tk::font(9)}, {"anchor", "w"}});
    tk::call({"pack", l, "-fill", "x", "-padx", tk::px(11), "-pady", tk::px(12)});
    fit();
    set_stat(i18n::t("正在搜索附近设备…"));
    rescan->configure({{"state", "disabled"}});
    // The thread captures only the queue, never the dialog, and makes no Tk calls; widgets are
    // touched in poll alone.
    auto queue = q;
    std::thread([queue] {
      try {
        // The quick result is posted before the full scan begins, so known devices can be listed
        // while the slower scan is still going.
        queue->put({"quick", platform::bluetooth_search(false)});
        queue->put({"full", platform::bluetooth_search(true)});
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole program, so it becomes a
        // message that poll shows like other results.
        SearchMessage m{"error", {}};
        m.result.error = base::replace_all(i18n::t("搜索失败：%s"), "%s", e.what());
        queue->put(std::move(m));
      } catch (...) {
        SearchMessage m{"error", {}};
        m.result.error = base::replace_all(i18n::t("搜索失败：%s"), "%s", "?");
        queue->put(std::move(m));
      }
    }).detach();
  }

  // Draws one device: name and state chip on the first line, kind and address below. Clicking
  // anywhere on it opens the sending wizard.
  void row(const platform::BluetoothDevice& d) {
    const std::string fr = tk::new_path(inner, "dev");
    tk::create("frame", fr, {{"bg", tk::CARD}, {"cursor", "hand2"}});
    tk::call({"pack", fr, "-fill", "x", "-padx", tk::px(10), "-pady", tk::px(4)});
    const std::string head = tk::new_path(fr, "head");
    tk::create("frame", head, {{"bg", tk::CARD}, {"cursor", "hand2"}});
    tk::call({"pack", head, "-fill", "x"});
    const std::string nm = tk::new_path(head, "name");
    tk::create("label", nm, {{"text", d.name.empty() ? i18n::t("（未命名设备）") : d.name}, {"bg", tk::CARD}, {"fg", tk::INK},
                             {"font", tk::font(11, true)}, {"anchor", "w"}, {"cursor", "hand2"}});
    tk::call({"pack", nm, "-side", "left"});
    std::string chip_text = i18n::t("附近");
    std::string_view chip_fg = tk::BLUE;
    // Connected is tested first, so a device both paired and connected shows as connected; one
    // that is neither stays "nearby".
    if (d.connected) {
      chip_text = i18n::t("已连接");
      chip_fg = tk::OK;
    } else if (d.paired) {
      chip_text = i18n::t("已配对");
      chip_fg = tk::MUTED;
    }
    const std::string chip = tk::new_path(head, "chip");
    tk::create("label", chip, {{"text", chip_text}, {"bg", tk::CARD}, {"fg", chip_fg}, {"font", tk::font(9, true)}, {"cursor", "hand2"}});
    tk::call({"pack", chip, "-side", "right"});
    const std::string detail = tk::new_path(fr, "detail");
    const std::string kind = d.kind.empty() ? i18n::t("其它") : d.kind;
    tk::create("label", detail, {{"text", kind + " · " + d.addr}, {"bg", tk::CARD}, {"fg", "#8B98A6"}, {"font", tk::font(9)},
                                 {"anchor", "w"}, {"cursor", "hand2"}});
    tk::call({"pack", detail, "-fill", "x"});
    const std::string name = d.name;
    // Tk delivers a click or wheel turn to the widget under the pointer, not to the frame around
    // it, so each part of the row gets the bindings.
    for (const std::string& w : {fr, head, nm, chip, detail}) {
      // Hands over the device's real name, not the placeholder shown for unnamed devices. With an
      // empty name bt_hand_off falls back to its general message.
      tk::bind_event(w, "<Button-1>", [p = parts, name](tk::Event&) {
        if (still_current(p)) bt_hand_off(p, "send", name);
      });
      bind_wheel(w);
    }
  }

  // Replaces the whole list. The note is used only when there are no devices, and an empty note
  // becomes the "nothing found" text.
  void paint(const std::vector<platform::BluetoothDevice>& devs, const std::string& note) {
    clear_rows();
    if (devs.empty()) {
      const std::string l = tk::new_path(inner, "note");
      tk::create("label", l, {{"text", note.empty() ? i18n::t("没有搜到设备") : note}, {"bg", tk::CARD}, {"fg", tk::MUTED},
                              {"font", tk::font(9)}, {"anchor", "w"}, {"justify", "left"}, {"wraplength", tk::px(300)}});
      tk::call({"pack", l, "-fill", "x", "-padx", tk::px(11), "-pady", tk::px(12)});
    } else {
      for (const auto& d : devs) row(d);
    }
    fit();
  }

  // Takes the search results off the queue and shows them. One call empties the queue, so if quick
  // and full results are both waiting, the full one is painted last and stays.
  void poll() {
    if (!busy.alive) return;
    try {
      while (auto m = q->get_nowait()) {
        const auto& r = m->result;
        // Without an adapter there is nothing further to show: the search counts as finished, the
        // button is released and the reason appears in both the status line and the list.
        if (m->kind == "quick" && !r.adapter) {
          busy.v = false;
          rescan->configure({{"state", "normal"}});
          const std::string text = r.error.empty() ? i18n::t("没有可用的蓝牙适配器") : r.error;
          set_stat(text, tk::WARN);
          paint({}, text);
          busy.polling = false;
          return;  // the loop stops; the next search arms it again
        }
        if (m->kind == "quick") {
          // busy.v stays set here because the full result is still to come; the rescan button
          // therefore stays disabled.
          paint(r.devices, i18n::t("已配对/最近见过的设备（附近正在扫描…）"));
          // With an empty quick list the status line keeps saying that the search is running.
          if (!r.devices.empty())
            set_stat(fill_count(i18n::t("已找到 %d 台已配对/见过的设备，正在扫描附近…"), static_cast<long long>(r.devices.size())));
        } else if (m->kind == "full") {
          // The search is over, so another may start. This list replaces the quick one instead of
          // being merged with it.
          busy.v = false;
          rescan->configure({{"state", "normal"}});
          paint(r.devices, r.error);
          if (!r.devices.empty()) {
            // One connected device is enough to turn the status line to the OK colour.
            const bool any = std::any_of(r.devices.begin(), r.devices.end(), [](const auto& d) { return d.connected; });
            set_stat(bt_found_text(r.devices), any ? tk::OK : tk::MUTED);
          } else {
            set_stat(r.error.empty() ? i18n::t("没有搜到设备") : r.error, tk::WARN);
          }
        } else if (m->kind == "error") {
          busy.v = false;
          rescan->configure({{"state", "normal"}});
          const std::string text = r.error.empty() ? i18n::t("搜索失败") : r.error;
          set_stat(text, tk::WARN);
          paint({}, text);
        }
      }
    } catch (const std::exception& e) {
      // A failed repaint is logged and polling goes on, so later messages still get through.
      base::log_line(std::string("蓝牙搜索界面刷新失败: ") + e.what() + "\n" + base::short_stack(3));
    }
    arm_poll();
  }

  std::shared_ptr<tk::Button> button(const std::string& parent, const std::string& text, tk::Callback cmd,
                                     std::string_view bg, std::string_view fg, std::string_view abg, tk::Font f,
                                     int padx, int pady) {
    auto b = tk::mkbtn(parent, {{"text", text}, {"command", std::move(cmd)}, {"bg", bg}, {"fg", fg}, {"activebackground", abg},
                                {"activeforeground", fg}, {"font", f}, {"padx", tk::px(padx)}, {"pady", tk::px(pady)},
                                {"bd", 0}, {"relief", "flat"}, {"cursor", "hand2"}, {"highlightthickness", 0}});
    buttons.push_back(b);
    return b;
  }

  // Creates the widgets, shows the window and starts the first search. The object must already be
  // owned by a shared_ptr, or weak_from_this yields an empty pointer and every handler does
  // nothing. Handlers hold weak pointers so that the widgets do not keep the dialog alive.
  void build() {
    std::weak_ptr<SendDialog> weak = weak_from_this();
    dlg = tk::new_path(parts.root, "btsend");
    tk::create("toplevel", dlg, {{"bg", tk::BG}});
    tk::call({"wm", "withdraw", dlg});
    tk::call({"wm", "title", dlg, i18n::t("蓝牙发送")});
    tk::apply_win_icon(dlg);
    tk::call({"wm", "resizable", dlg, 0, 0});
    parts.open->send = dlg;
    // Tk keeps a transient window hidden along with its withdrawn master, so the tie is made only
    // when the main window is not withdrawn.
    if (tk::call({"wm", "state", parts.root}) != "withdrawn") (void)tk::try_call({"wm", "transient", dlg, parts.root});

    const std::string body = tk::new_path(dlg, "body");
    tk::create("frame", body, {{"bg", tk::BG}, {"padx", tk::px(18)}, {"pady", tk::px(14)}});
    tk::call({"pack", body, "-fill", "both", "-expand", 1});
    const std::string head = tk::new_path(body, "head");
    tk::create("frame", head, {{"bg", tk::BG}});
    tk::call({"pack", head, "-fill", "x"});
    const std::string title = tk::new_path(head, "title");
    tk::create("label", title, {{"text", i18n::t("发送到哪台蓝牙设备")}, {"bg", tk::BG}, {"fg", tk::INK}, {"font", tk::font(12, true)}});
    tk::call({"pack", title, "-side", "left"});
    rescan = button(head, i18n::t("重新搜索"), [weak] { if (auto s = weak.lock()) s->start(); }, "#EDF3F8", tk::BLUE, "#E0EBF3",
                    tk::font(9, true), 10, 3);
    tk::call({"pack", rescan->path(), "-side", "right"});
    stat = tk::new_path(body, "stat");
    tk::create("label", stat, {{"text", i18n::t("正在搜索…")}, {"bg", tk::BG}, {"fg", tk::MUTED}, {"font", tk::font(9)},
                               {"anchor", "w"}, {"justify", "left"}, {"wraplength", tk::px(330)}});
    tk::call({"pack", stat, "-fill", "x", "-pady", tk::Obj::list(pad(tk::px(5), tk::px(8)))});
    const std::string list = tk::new_path(body, "list");
    tk::create("frame", list, {{"bg", tk::CARD}, {"highlightthickness", 1}, {"highlightbackground", tk::LINE}, {"highlightcolor", tk::LINE}});
    tk::call({"pack", list, "-fill", "both", "-expand", 1});
    canvas = tk::new_path(list, "cv");
    tk::create("canvas", canvas, {{"bg", tk::CARD}, {"highlightthickness", 0}, {"width", tk::px(330)}, {"height", tk::px(120)}});
    tk::call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
    sb = tk::new_path(list, "sb");
    // Scrollbar and canvas are tied both ways: this command moves the canvas, and the canvas's
    // yscrollcommand below updates the slider. Tk appends the arguments to each list.
    tk::create("scrollbar", sb, {{"orient", "vertical"}, {"width", tk::px(10)}, {"bd", 0}, {"highlightthickness", 0},
                                 {"command", tk::Obj::list(std::vector<std::string>{canvas, "yview"})}});
    tk::call({canvas, "configure", "-yscrollcommand", tk::Obj::list(std::vector<std::string>{sb, "set"})});
    inner = tk::new_path(canvas, "inner");
    tk::create("frame", inner, {{"bg", tk::CARD}});
    cwin = tk::call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
    const std::string foot = tk::new_path(body, "foot");
    tk::create("frame", foot, {{"bg", tk::BG}});
    tk::call({"pack", foot, "-fill", "x", "-pady", tk::Obj::list(pad(tk::px(11), 0))});
    auto close_btn = button(foot, i18n::t("关闭"), [weak] { if (auto s = weak.lock()) s->close(); }, "#EDF1F5", tk::INK, "#E3E9EF",
                            tk::font(10), 16, 6);
    tk::call({"pack", close_btn->path(), "-side", "right"});
    // Opens the system's wizard without choosing a device here; the dialog stays open.
    auto wiz = button(foot, i18n::t("打开蓝牙发送"), [p = parts] { if (still_current(p)) bt_hand_off(p, "send", ""); },
                      "#EDF3F8", tk::BLUE, "#E0EBF3", tk::font(10, true), 14, 6);
    tk::call({"pack", wiz->path(), "-side", "right", "-padx", tk::Obj::list(pad(0, tk::px(8)))});

    // The scrollable area must follow the inner frame as rows come and go, or the canvas would
    // scroll over an outdated height.
    tk::bind_event(inner, "<Configure>", [weak](tk::Event&) {
      if (auto s = weak.lock()) (void)tk::try_call({s->canvas, "configure", "-scrollregion", tk::eval({s->canvas, "bbox", "all"})});
    });
    // A frame inside a canvas does not stretch by itself; giving it the canvas's width lets the
    // rows fill the line.
    tk::bind_event(canvas, "<Configure>", [weak](tk::Event& e) {
      if (auto s = weak.lock()) (void)tk::try_call({s->canvas, "itemconfigure", s->cwin, "-width", e.width});
    });
    bind_wheel(canvas);
    bind_wheel(inner);
    tk::bind_event(dlg, "<Escape>", [weak](tk::Event&) { if (auto s = weak.lock()) s->close(); });
    // Closing from the title bar goes through close as well, so the record of the open dialog is
    // cleared before the window is destroyed.
    tk::call({"wm", "protocol", dlg, "WM_DELETE_WINDOW", tk::make_command([weak](const std::vector<std::string>&) {
                if (auto s = weak.lock()) s->close();
                return std::string();
              }, dlg)});
    place();
    tk::keep_in_work_area(dlg);
    if (tk::try_call({"wm", "deiconify", dlg}) && tk::try_call({"raise", dlg}) &&
        tk::try_call({"wm", "attributes", dlg, "-topmost", 1})) {
      parts.flash_topmost(dlg, 600);
      (void)tk::try_call({"focus", "-force", dlg});
    }
    // Comes last because start uses the list, the status line and the rescan button made above.
    start();
  }
};

}  // namespace

// Brings the open send dialog forward or builds a new one. A recorded path whose window is gone,
// or fails while being raised, is cleared first.
void open_bt_send(const BluetoothParts& p) {
  const std::string old = p.open->send;
  if (!old.empty()) {
    try {
      if (tk::exists(old)) {
        tk::call({"wm", "deiconify", old});
        tk::call({"raise", old});
        tk::call({"focus", "-force", old});
        return;
      }
    } catch (const tk::TclError&) {
    }
    p.open->send.clear();
  }
  auto d = std::make_shared<SendDialog>();
  d->parts = p;
  d->build();
  // This hook holds the one lasting strong reference to the dialog, so the object lives exactly as
  // long as its window. It also clears alive for windows destroyed without close, for instance
  // together with their parent.
  tk::on_destroy(d->dlg, [d]() mutable {
    d->busy.alive = false;
    d.reset();
  });
}

// Near the main window's right edge and below its top. At a scale of 1, a root at (100, 50) that
// is 900 wide gives (680, 170). Neither coordinate goes below the scaled 8.
std::pair<long long, long long> bt_menu_place(long long rx, long long ry, long long rw) {
  return {std::max<long long>(tk::px(8), rx + rw - tk::px(320)), std::max<long long>(tk::px(8), ry + tk::px(120))};
}

using toolkit::floor_div;

std::pair<long long, long long> bt_send_place(bool root_shown, long long rx, long long ry, long long rw, long long rh,
                                              long long dw, long long dh, long long sw, long long sh) {
  long long x, y;
  if (root_shown) {
    // A dialog larger than the main window would give a negative offset; raising the root's size
    // to the dialog's makes the offset 0, so both share the left or top edge.
    rw = std::max(rw, dw);
    rh = std::max(rh, dh);
    x = rx + floor_div(rw - dw, 2);
    // Dividing by 3 puts a third of the spare height above: a root at y 100, 600 high, with a 300
    // high dialog gives 100 + 100 = 200.
    y = ry + floor_div(rh - dh, 3);
  } else {
    x = floor_div(sw - dw, 2);
    y = floor_div(sh - dh, 3);
  }
  // Keeps the dialog on the screen, with a scaled 40 pixels left free at the bottom. If it is
  // larger than the screen the upper limit is negative, and the outer max puts it at 0.
  x = std::max<long long>(0, std::min(x, sw - dw));
  y = std::max<long long>(0, std::min(y, sh - dh - tk::px(40)));
  return {x, y};
}

// Shows between one and five rows, plus a small margin. With 48 pixel rows, n = 8 gives 5 * 48 =
// 240 plus px(6); n = 0 without a known height gives px(40) plus px(6).
int bt_list_height(int n, int row_h) {
  return std::min(std::max(n, 1), 5) * (row_h > 0 ? row_h : tk::px(40)) + tk::px(6);
}

// Puts the plural form in place of each {p} and the number in place of the first %d. A translation
// without %d comes back without the number instead of failing.
std::string fill_count(const std::string& translated, long long n) {
  std::string s = base::replace_all(translated, "{p}", i18n::plural(n));
  const auto at = s.find("%d");
  if (at != std::string::npos) s.replace(at, 2, std::to_string(n));
  return s;
}

// Reports the devices found and, if some are connected, how many. Three devices with one connected
// begin "找到 3 台设备（1 台已连接）"; with none connected the bracket disappears.
std::string bt_found_text(const std::vector<platform::BluetoothDevice>& devs) {
  const long long n_conn = std::count_if(devs.begin(), devs.end(), [](const auto& d) { return d.connected; });
  const std::string sub = n_conn > 0 ? fill_count(i18n::t("（%d 台已连接）"), n_conn) : std::string();
  std::string s = fill_count(i18n::t("找到 %d 台设备%s。点某台可直接打开发送向导。"), static_cast<long long>(devs.size()));
  // fill_count leaves %s alone, so the bracket goes in afterwards with its own count already
  // filled in.
  const auto at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, sub);
  return s;
}

}  // namespace meridoka::dialogs
