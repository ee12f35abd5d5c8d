// The system's Bluetooth as the program sees it: the folders where the file-transfer wizard
// leaves received files and the hand-off to that wizard (the search of nearby devices, over the
// system bus, is platform/services/bluetooth_search.h).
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

// Starts the file-transfer wizard ("send" exactly opens the sender, any other mode the
// receiver) without waiting for it. "" once started, else the user text of the failure. At most
// one wizard of each kind runs at a time: a request while one runs is answered as started.
std::string bluetooth_open(std::string_view mode = "send");

}  // namespace meridoka::platform
