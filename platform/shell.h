// Shell actions on the PC: opening a folder in the desktop's file manager.
#pragma once

#include <filesystem>
#include <string>

namespace meridoka::platform {

// Starts the file manager on a folder ("xdg-open" with the folder as its one argument) without
// waiting for it to finish its work; the child is reaped on a thread of its own. False when
// the program could not be started.
bool open_folder(const std::filesystem::path& folder);

// Hands a web address to the desktop's browser ("xdg-open" with the address as its one
// argument), the same way; false when the opener could not be started.
bool open_address(const std::string& address);

}  // namespace meridoka::platform
