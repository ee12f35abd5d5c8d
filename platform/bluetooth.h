// The system's Bluetooth file transfer as the backend sees it: the folders where received
// files land, and the hand-off to the file-transfer wizard.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meridoka::platform {

// The wizard's receive folders that exist, as full paths, in this order, under the user's
// home folder ($HOME): Documents/Bluetooth Exchange Folder, Downloads/Bluetooth Exchange
// Folder, OneDrive/Documents/Bluetooth Exchange Folder, 桌面/蓝牙共享, Desktop/Bluetooth
// Exchange Folder. Empty when none exists or $HOME is not set.
std::vector<std::filesystem::path> bluetooth_dirs();

// Starts the file-transfer wizard ("send" with its send switch, any other mode to receive)
// without waiting for it. "" once started, else the user text of the failure. This machine
// has no wizard yet: it answers as a PC without one does.
std::string bluetooth_open(std::string_view mode = "send");

}  // namespace meridoka::platform
