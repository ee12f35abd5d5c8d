// The update check command, the upgrade window and the hand-off to the verified installer,
// built over the main window they are handed. Everything here runs on the toolkit's thread
// except the check and the download, which run on short-lived workers and post their
// results back.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/dialogs/update_fetch.h"

namespace meridoka::dialogs {

using ExtraButton = std::pair<std::string, std::function<void()>>;

// What the update dialogs need of the program and its main window.
struct UpdateWindowEnv {
  std::string root = ".";          // the main window
  std::string status_label;        // the QR card's status label ("" when there is none)
  std::string app_version;
  std::string app_build;
  bool frozen = false;             // running as the installed program
  std::string update_url;          // "" switches the online check off
  std::string page_url;
  // The common message window: title, body, extra buttons (each closes the window after it ran).
  std::function<void(const std::string&, const std::string&, std::vector<ExtraButton>)> msg_win;
  // Writes the status label (the default writes status_label in MUTED).
  std::function<void(const std::string&)> set_status;
  // Ends the program in order; does not come back.
  std::function<void()> quit_app;
  // Opens a web address in the browser; the default hands it to xdg-open.
  std::function<void(const std::string&)> open_address;
  // Starts the hand-off for a verified installer; the default starts this program's helper
  // mode for its own folder. (true, "") once it runs.
  std::function<std::pair<bool, std::string>(const std::filesystem::path&)> start_handoff;
};

// Fills {name} fields in one pass over the template: text put in is never read again, so a
// version that holds "{cur}" stays as it is.
std::string fill_fields(std::string_view tmpl,
                        const std::vector<std::pair<std::string, std::string>>& fields);

// The menu's update check: returns at once; the result opens one message window.
void check_update(const UpdateWindowEnv& env);

// The message of a finished check (title, body, extra buttons), for a result in hand.
void show_check_result(const UpdateWindowEnv& env, const UpdateCheckResult& res);

// Opens u in the browser when it is an absolute http(s) address, else the download page.
void _open_page(const UpdateWindowEnv& env, const std::string& u = {});

// The upgrade window: downloads the result's installer with progress and Cancel, then offers
// to install it. A result without a usable link opens nothing.
void upgrade_flow(const UpdateWindowEnv& env, const UpdateCheckResult& res);

// The size text: bytes in MiB with one decimal, "%.1f MB".
std::string _fmt_mb(long long n);

}  // namespace meridoka::dialogs
