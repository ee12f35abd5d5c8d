// Shell actions on the PC: opening a folder in the desktop's file manager, opening a file with
// the default program of its type, and showing a file selected in its folder.
#pragma once

#include <filesystem>
#include <string>

namespace meridoka::platform {

// Starts the file manager on a folder ("xdg-open" with the folder as its one argument) without
// waiting for it to finish its work; the child is reaped on a thread of its own. False when
// the program could not be started.
bool open_folder(const std::filesystem::path& folder);

// Opens a file with the default program of its type: "xdg-open" with the absolute path as its
// one argument (so a name starting with "-" is never an option), not waited for. False when the
// program could not be started. Whatever the opener then does is its own affair.
bool open_path(const std::filesystem::path& file);

// The file:// address of an absolute path, every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& file);

// How show_in_folder_now reached the user.
enum class ShowWay { file_manager, parent_folder, failed };

// Asks the file manager on the session bus to show the file selected
// (org.freedesktop.FileManager1.ShowItems with its file:// address); when no file manager
// answers, opens the file's folder with open_folder. Waits at most a few seconds for the bus.
ShowWay show_in_folder_now(const std::filesystem::path& file);

// The same on a thread of its own: returns at once.
void show_in_folder(const std::filesystem::path& file);
// Hands a web address to the desktop's browser ("xdg-open" with the address as its one
// argument), the same way; false when the opener could not be started.
bool open_address(const std::string& address);

}  // namespace meridoka::platform
