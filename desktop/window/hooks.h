// How the rest of the program reaches the window builder: fillers that give a fresh window
// context its operations, the start-up's values and services (WindowHost), and the state that
// hangs on the root across drawings (the root attributes).
//
// Wiring, in short: desktop/app, at start-up and before the first paint_window, calls
//   window::add_context_filler("dialogs", dialogs::fill_window_ops);   // and so on per owner
//   window::set_window_host({...});
// Every filler runs on every new context (start-up drawing and each redraw), in the order of
// registration, before the first widget is made; a filler sets the slots its owner specifies.
// add_context_built hooks run once the drawing is complete, just before its loops start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "desktop/toolkit/tk.h"
#include "desktop/window/context.h"

namespace meridoka::window {

using ContextHook = std::function<void(WindowContext&)>;

// Registers (or, under a name already used, replaces) a filler of new contexts.
void add_context_filler(const std::string& name, ContextHook fill);
// Registers (or replaces) a hook run when a drawing is complete.
void add_context_built(const std::string& name, ContextHook hook);
// Forgets every filler and hook (tests).
void clear_context_hooks();
// Runs the fillers, respectively the built hooks, on c (the builder calls these).
void run_context_fillers(WindowContext& c);
void run_context_built(WindowContext& c);

// What the window takes from the start-up. Every part has a default that works without it.
struct WindowHost {
  // --min was given: no bring_front; the start-up drawing hides to the tray after 900 ms.
  bool start_minimized = false;
  // Sets the start-up's reveal event (safe from any thread); handed to the backend as its show
  // callback. Default: nothing.
  std::function<void()> reveal_set;
  // The start-up's own part of clearing the root for a redraw; the builder runs the window's
  // reset (reset_ui below) right after it either way. Default: nothing.
  std::function<void(const std::string& root)> reset_ui;
  // Makes the tray icon (tooltip, on_open, on_quit), or nothing without a notification area.
  // Default: no icon.
  std::function<std::shared_ptr<TrayIcon>(const std::string& tooltip, std::function<void()> on_open,
                                          std::function<void()> on_quit)>
      make_tray;
  // The process runs with administrator rights. Default: TALVERNIX_FAKE_ELEVATED is "1", or
  // the process is root started through sudo or pkexec.
  std::function<bool()> is_elevated;
  // The diagnostic log writer handed to the drop module. Default: base::log_line.
  std::function<void(const std::string&)> dbg;
};
void set_window_host(WindowHost host);
const WindowHost& window_host();

// The default is_elevated.
bool default_is_elevated();

// State hung on the root; it survives every redraw.
struct RootAttrs {
  std::function<void()> _qw_rebuild;           // the in-place redraw (the start-up sets it)
  std::optional<toolkit::Image> _qw_icon;      // the window icon image
  std::optional<toolkit::Image> _qw_logo_img;  // the header's logo when made from the icon
  std::shared_ptr<TrayIcon> _qw_tray;          // the tray icon of the current drawing
  std::optional<std::set<std::string>> _qw_risk_seen;  // items already warned about
  Json _qw_dock = nullptr;                     // docking state
  std::string _qw_edge_tab;                    // the edge tab window, or ""
  std::string _qw_edge_tip;
  std::optional<std::uint64_t> _qw_edge_tip_after;
};
RootAttrs& root_attrs();

// The drawing in force, or nothing before the first one (the root's <FocusIn> handler and the
// start-up reach the window through it).
WindowContext* current_context();

// The window's own reset before a redraw: cancels the drawing's timers, stops its tray icon
// (and clears _qw_tray), revokes the drop target, removes the root's <Unmap> binding and
// destroys every child of the root. Each step catches its own errors.
void reset_ui(const std::string& root);

}  // namespace meridoka::window
