// The window context: everything one drawing of the main window makes and that outlives the
// build: the builder's arguments, values read at drawing time, the widgets the operations reach
// later, the window state, and the drawing's live view and actions.
//
// One drawing is one WindowContext. A redraw makes a new one; nothing of the old one stays
// reachable from a binding or a timer (its timers are cancelled, its widgets destroyed, and the
// context itself is released once no callback of it still holds it: see DrawingRef below).
//
// How operations get their bodies
// -------------------------------
// The window's own operations are named functions over the context or over the one panel they
// touch, declared beside their panels (a panel's own header such as status_row.h, panels.h,
// live_ops.h, drops.h, chrome.h) and called directly. The refresh pass and the parts it draws
// through are reached through the drawing's live view (view(), live_view.h), whose own bodies
// are the panels' functions and which tests may replace. What the window asks of the dialogs
// and the start-up goes through actions() (desktop/window/actions.h):
// desktop/app makes one instance per drawing through WindowHost::make_actions, and
// desktop/window never includes desktop/dialogs.
//
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "desktop/toolkit/flat_btn.h"
#include "desktop/toolkit/row_list.h"
#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/style.h"
#include "desktop/toolkit/titlebar_theme.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/actions.h"
#include "desktop/window/bottom_bar.h"
#include "desktop/window/header.h"
#include "desktop/window/live_view.h"
#include "desktop/window/qr_card.h"
#include "desktop/window/queue.h"
#include "desktop/window/status_row.h"
#include "desktop/window/text_bar.h"
#include "desktop/window/title_bar.h"

namespace meridoka::window {

using toolkit::Event;

struct WalkJob;   // a folder read under way (drops.cpp)
struct PassSeen;  // what the last refresh pass read (refresh_loop.cpp)

// What the ordered quit stops: the run's HTTP listeners. desktop/app implements it over the
// backend's listeners (the window never sees the server class).
class ServerStop {
 public:
  virtual ~ServerStop() = default;
  // Stops the accept loops of the run's listeners and closes their sockets.
  virtual void shutdown() = 0;
};

// The run's HTTP server as the window holds it: the ordered quit stops and closes it (none: a
// window without a server, as in tests).
struct ServerRef {
  ServerStop* stop = nullptr;
};

// The Bluetooth dialogs open over a drawing (path "" for none).
struct BluetoothWindows {
  std::string menu;  // the direction chooser
  std::string send;  // the send dialog
};

// The notification-area icon as the window uses it; platform/tray provides the real one and
// desktop/app makes it for the window (WindowActions::make_tray).
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Shows the icon; answers whether its window came up (the builder ignores the answer; only a
  // thrown error makes it drop the icon).
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void balloon(const std::string& title, const std::string& text) = 0;
};

// The send area: its header (the title, the count and the buttons), the drop area with the
// list of what is offered to the phones, and their state.
struct SendArea {
  std::string sep_out, out_head, out_cnt;
  std::shared_ptr<toolkit::Button> add_btn, add_dir_btn, clear_btn, sent_hist_btn;
  bool sent_hist_on = false;  // the history button is shown
  std::string drop, drop_inner, drop_title, drop_sub;
  long long drop_win = 0;                      // the canvas item holding drop_inner
  std::shared_ptr<toolkit::RowList> out_rows;
  std::string out_row;                         // the list's outer frame
  Json out_cache = Json::array();              // the list as last rendered
  Json out_texts_cache = Json::array();        // its texts as last rendered
  Json out_seq = Json::array();                // its rows in display order
  int drop_n = 0;                              // rows the list shows
  int drop_h = 0;                              // the canvas's height, px(62) at build
  bool _layout_busy = false;
  // Batches of dropped paths (a JSON list of path texts or OutboxEntry objects).
  SafeQueue<Json> drop_q;
  bool drop_ok = false;                        // the drop target is registered for this drawing
  // The drop area's highlight: lit while the pointer or a drag is over it.
  struct {
    bool pointer = false, drag = false;
    [[nodiscard]] bool v() const { return pointer || drag; }
  } drop_hot;
};

// The inbox panel: its header (the fold arrow, the title, the count, the new-item lamp and its
// buttons), the list of what is arriving and has arrived, and the panel's state.
struct InboxPanel {
  std::string sep_in, in_head, in_arrow, in_title, in_cnt, bulb, in_wrap;
  std::array<long long, 4> bulb_parts{};
  std::shared_ptr<toolkit::Button> in_del_all, recv_hist_btn;
  std::shared_ptr<toolkit::RowList> in_rows;
  Json in_items = Json::array();  // the inbox rows in display order
  bool in_fold = false;           // the list is unfolded
  bool in_del_show = false;       // the delete-all button is shown
  bool recv_hist_on = false;      // the history button is shown
  // The new-item lamp: blinking, lit in this step, its timers, the arrivals already seen.
  struct {
    bool on = false, lit = false;
    std::optional<std::uint64_t> job, auto_;
    std::set<std::string> seen;
    bool init = false;
  } bulb_state;
};

struct WindowContext : std::enable_shared_from_this<WindowContext> {
  WindowContext();
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  // ---- members taken from outside when the window is drawn ---------------------------------
  std::string root = ".";   // the toolkit root window; outlives every drawing
  ServerRef srv;            // the run's server; quit_app stops it
  bool first = false;       // the start-up drawing (false for a redraw)
  bool asked_to_show = false;  // another copy or the tray asked to show this drawing
  bool mod_send = true, mod_recv = true, mod_text = true;  // module switches at drawing time
  int window_w = 0;         // window width, px(470)
  int window_h = 0;         // window height at drawing time
  toolkit::TitlebarTheme tb_colors;  // title-bar colours in force; refresh_titlebar updates it in place
  std::string BULB_ON = "#22C55E";  // colour of the lit new-item lamp
  bool elevated = false;      // is_elevated at drawing time: the drop area shows its warning

  // Timers of this drawing: a redraw cancels them all. Every operation schedules through after(),
  // whose timer holds the drawing while it runs (DrawingRef).
  toolkit::Timers timers;
  std::uint64_t after(int ms, std::function<void()> fn);
  void after_cancel(std::uint64_t id) { timers.cancel(id); }

  // ---- window state (every drawing starts them at these values) ------------------------------
  BluetoothWindows bt_wins;  // the open Bluetooth chooser and send dialog
  struct {
    std::string text;
    std::string color = std::string(toolkit::OK);
    double until = 0.0;
    std::int64_t seq = 0;
  } flash;  // the transient notice
  struct { bool busy = false; Json queue = Json::array(); } risk_q;
  struct { bool v = false; } quitting;    // the ordered shutdown has begun
  struct { bool v = false; } confirming;  // the quit confirmation is open
  std::shared_ptr<TrayIcon> tray;      // the window's tray icon, or nothing
  std::string last_dir;  // start folder of the file dialogs (~/Desktop)
  Json shown = nullptr;  // change signature of what the refresh last drew
  std::shared_ptr<PassSeen> pass_seen;  // what the last refresh pass that went through read
  struct { bool busy = false; int retry = 0; } fit_guard;  // window_fit's guard and retries
  std::optional<int> fit_pending;  // rows of a fit put off while the window was hidden
  // The folder add_folder is reading on a thread of its own, or nothing.
  std::shared_ptr<WalkJob> folder_walk;
  SafeQueue<std::string> tray_q;       // "open" and "quit" from the tray icon's menu (Tk thread)
  bool tray_shown_once = false;

  // ---- widgets and drawing items (paths; made anew by every drawing) -------------------------
  std::string body;                         // frame under the title bar
  TitleBar title_bar;                       // the title bar
  Header header;                            // the header
  QrCard qr_card;                           // the QR card
  StatusRow status;                         // the status row
  SendArea send_area;                       // the send area
  TextBar text_bar;                         // the text bar
  InboxPanel inbox;                         // the inbox panel
  BottomBar bottom_bar;                     // the bottom bar

  // ---- operations: main window (desktop/window, this builder) -------------------------------
  // Takes w out of its parent's packing; errors are swallowed.
  void _hide(const std::string& w) const;

  // ---- what the dialogs and the start-up ask of the panels (the panels' functions of the same
  // names do the work) ---------------------------------------------------------------------------
  void update_dev_label();
  void flash_topmost_then_restore(const std::string& win, int ms = 700);
  std::string item_path(const Json& it);
  void drop_revoke();

  // ---- the live view: the refresh pass and what it draws through (live_view.h) -------------
  // The window's own view unless a test has given the drawing another.
  [[nodiscard]] LiveView& view() const { return *view_; }
  void set_view(std::unique_ptr<LiveView> v) { view_ = std::move(v); }

  // ---- what the window asks of the dialogs and the start-up ---------------------------------
  // The drawing's actions; the builder sets them before the first widget is made. Throws
  // std::logic_error when none were set. A drawing with actions counts for drawing_in_force.
  [[nodiscard]] WindowActions& actions() const;
  void set_actions(std::unique_ptr<WindowActions> a);

 private:
  std::unique_ptr<WindowActions> actions_;
  std::unique_ptr<LiveView> view_;
};

// The drawing in force: the newest drawing that has been given its actions and is still alive,
// or nothing. The builder gives a drawing its actions once the drawing before it has been reset,
// and makes it the one held right after, so during a redraw the drawing being reset is in force
// until the new one takes over. Dialogs whose answers come after a redraw, the reset before a
// redraw, the end of the root and the last-resort window's quit reach the window through it.
WindowContext* drawing_in_force();

// How a callback of a drawing reaches it: by a weak reference, and while it runs by a shared_ptr
// to the drawing, so that nothing the callback does (a redraw, or a nested wait such as a modal
// question's in which the old drawing's retirement comes) frees the drawing under it; the drawing
// goes once the last callback holding it has returned. A callback whose drawing has gone does
// nothing. A context not made by make_shared (tests make some by hand) is reached by its address.
class DrawingRef {
 public:
  explicit DrawingRef(WindowContext& c) : c_(&c), weak_(c.weak_from_this()), shared_(!weak_.expired()) {}
  // Calls fn(c) with the drawing held; nothing when the drawing has gone.
  template <class F>
  void with(F&& fn) const {
    std::shared_ptr<WindowContext> hold = weak_.lock();
    if (shared_ && !hold) return;
    std::forward<F>(fn)(*c_);
  }

 private:
  WindowContext* c_;
  std::weak_ptr<WindowContext> weak_;
  bool shared_;
};

}  // namespace meridoka::window
