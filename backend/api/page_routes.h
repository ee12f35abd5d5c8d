// The pages and images a browser asks for: the phone pages, the QR scanner script, the CA
// certificate, the QR images, the icon.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

bool r_ios(http::Exchange& a);
bool r_index(http::Exchange& a);
bool r_jsqr(http::Exchange& a);
bool r_ca(http::Exchange& a);
bool r_qr_pair(http::Exchange& a);
bool r_qr_file(http::Exchange& a);
bool r_favicon(http::Exchange& a);

}  // namespace meridoka::api
