// Shell actions on the PC through the desktop's opener: opening a folder in the file manager,
// opening a file with the default program of its type, a web address in the browser. Showing a
// file selected in its folder asks the file manager over the session bus:
// platform/services/file_manager.h.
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

// Hands a web address to the desktop's browser ("xdg-open" with the address as its one
// argument), the same way; false when the opener could not be started.
bool open_address(const std::string& address);

}  // namespace meridoka::platform
