// The shared list and what phones do with it: the list, the PC's details, the update check, the
// device name, texts, recalls and marks, opening folders, Bluetooth.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

bool r_info(http::Exchange& a);
bool r_list(http::Exchange& a);
bool r_newver(http::Exchange& a);
bool r_devname(http::Exchange& a);
bool r_text(http::Exchange& a);
bool r_open(http::Exchange& a);
bool r_bt_receive(http::Exchange& a);
bool r_bt_send(http::Exchange& a);
bool r_bt_import(http::Exchange& a);

}  // namespace meridoka::api
