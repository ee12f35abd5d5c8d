// How the rest of the program reaches the window builder: the start-up's values and services
// (WindowHost, with the maker of each drawing's actions), and the state that hangs on the root
// across drawings (the root attributes).
//
// Wiring, in short: desktop/app gives every paint_window (the start-up's and each redraw's) the
// same WindowHost, whose make_actions gives every drawing its WindowActions.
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

// What the window takes from the start-up, handed to paint_window. Every part but make_actions
// has a default that works without it.
struct WindowHost {
  // Makes the actions of a fresh drawing; called once its own panels' operations are filled and
  // before its first widget is made. Without it the drawing fails.
  std::function<std::unique_ptr<WindowActions>(WindowContext& c)> make_actions;
  // --min was given: no bring_front; the start-up drawing hides to the tray after 900 ms.
  bool start_minimized = false;
  // Sets the start-up's reveal event (safe from any thread); handed to the backend as its show
  // callback. Default: nothing.
  std::function<void()> reveal_set;
  // The start-up's own part of clearing the root for a redraw; the builder runs the window's
  // reset (reset_ui below) right after it either way. Default: nothing.
  std::function<void(const std::string& root)> reset_ui;
  // The process runs with administrator rights. Default: TALVERNIX_FAKE_ELEVATED is "1", or
  // the process is root started through sudo or pkexec.
  std::function<bool()> is_elevated;
  // The diagnostic log writer handed to the drop module. Default: base::log_line.
  std::function<void(const std::string&)> dbg;
};

// The default is_elevated.
bool default_is_elevated();

// State hung on the root; it survives every redraw.
struct RootAttrs {
  std::function<void()> _qw_rebuild;           // the in-place redraw (the start-up sets it)
  std::optional<toolkit::Image> _qw_icon;      // the window icon image
  std::optional<toolkit::Image> _qw_logo_img;  // the header's logo when made from the icon
  std::shared_ptr<TrayIcon> _qw_tray;          // the tray icon of the current drawing
  Json _qw_dock = nullptr;                     // docking state
  std::string _qw_edge_tab;                    // the edge tab window, or ""
  std::string _qw_edge_tip;
  std::optional<std::uint64_t> _qw_edge_tip_after;
};
RootAttrs& root_attrs();

// The window's own reset before a redraw: cancels the drawing's timers, stops its tray icon
// (and clears _qw_tray), revokes the drop target, removes the root's <Unmap> and <FocusIn>
// bindings (the drawing's own) and destroys every child of the root. Each step catches its own
// errors.
void reset_ui(const std::string& root);

}  // namespace meridoka::window
