// Showing a file selected in its folder: the file manager's D-Bus interface on the session bus,
// with the folder opened through the desktop's opener (platform/shell.h) when no file manager
// answers.
#pragma once

#include <filesystem>

namespace meridoka::platform {

// How show_in_folder_now reached the user.
enum class ShowWay { file_manager, parent_folder, failed };

// Asks the file manager on the session bus to show the file selected
// (org.freedesktop.FileManager1.ShowItems with its file:// address); when no file manager
// answers, opens the file's folder with open_folder. Waits at most a few seconds for the bus.
ShowWay show_in_folder_now(const std::filesystem::path& file);

// The same on a thread of its own: returns at once.
void show_in_folder(const std::filesystem::path& file);

}  // namespace meridoka::platform
