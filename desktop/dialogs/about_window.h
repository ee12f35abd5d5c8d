// The About window: the program's version with its build tag, the computer's name and a short
// hint on how phones and the PC exchange files. A small modal window over the main window.
#pragma once

#include <string>

namespace meridoka::dialogs {

struct AboutInfo {
  std::string root = ".";  // the main window
  std::string app_version;
  std::string app_build;
  std::string pc_name;     // shown exactly as held, also when empty
};

// Builds and shows a new About window; returns its path.
std::string about_dialog(const AboutInfo& info);

}  // namespace meridoka::dialogs
