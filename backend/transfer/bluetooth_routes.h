// The Bluetooth routes of the phone interface: opening the system's file-transfer wizard on
// the PC, and importing what the wizard has received into the received folder.
#pragma once

#include <string_view>

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// POST /api/bluetooth/receive and /api/bluetooth/send: 200 {ok, mode} once the wizard has
// started, else 500 with the wizard's failure text.
void _bluetooth(http::Exchange& a, std::string_view mode);

// POST /api/bluetooth/import: copies every regular file at the top of each receive folder
// (oldest first, links and dot files left out) into the received folder under a free name,
// judges it like an upload and lists it from "蓝牙". 200 {ok, added, dirs}; 404 when the PC
// has no receive folder.
void _bluetooth_import(http::Exchange& a);

}  // namespace meridoka::transfer
