// The links phones reach by scanning the PC's QR codes: pairing, receiving, one file.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

bool r_scan_pair(http::Exchange& a);
bool r_scan_grab(http::Exchange& a);
bool r_scan_receive(http::Exchange& a);
bool r_file_qr_link(http::Exchange& a);

}  // namespace meridoka::api
