// Shell actions on the PC: opening a folder in the desktop's file manager.
#pragma once

#include <filesystem>

namespace meridoka::platform {

// Starts the file manager on a folder ("xdg-open" with the folder as its one argument) without
// waiting for it to finish its work; the child is reaped on a thread of its own. False when
// the program could not be started.
bool open_folder(const std::filesystem::path& folder);

}  // namespace meridoka::platform
