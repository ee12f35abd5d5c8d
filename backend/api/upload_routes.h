// Files from phones: the resume probe, the duplicate check, the upload itself (POST and PUT).
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

bool r_upload_probe(http::Exchange& a);
bool r_dupcheck(http::Exchange& a);
bool r_post_upload(http::Exchange& a);
bool r_put_upload(http::Exchange& a);

}  // namespace meridoka::api
