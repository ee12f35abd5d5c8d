// The settings window: the three transfer modules and the two transfer-record lists switched on
// and off (each click stored at once in prefs.json), start with login, and the folder that holds
// the spreadsheet mirrors. Closing it after a module or record switch was changed redraws the
// main window in place, so that panels and buttons follow at once.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/json.h"

namespace meridoka::dialogs {

// What the window reads and changes. An empty member uses the real one (the backend's
// preferences, the data folder); start with login has none here: without its two members the
// switch reads off and a click reports the failure.
struct SettingsDeps {
  std::function<Json()> prefs_load;
  // Stores the switches given; (true, preferences) when prefs.json was written, else false.
  std::function<std::pair<bool, Json>(const Json& values)> prefs_set;
  std::function<bool()> autostart_enabled;
  std::function<bool(bool on)> autostart_set;
  std::function<std::string()> data_dir;
  // The main window's in-place redraw (the root's _qw_rebuild); nothing when empty.
  std::function<void()> rebuild;
};

// Builds and shows a new settings window over root and returns its path at once (not modal;
// each call makes a window of its own). The status line says "已保存" only when the file was
// really written; a failed save says "保存失败，设置未改变" and puts the switch back.
std::string settings_dialog(const std::string& root, SettingsDeps deps = {});

}  // namespace meridoka::dialogs
