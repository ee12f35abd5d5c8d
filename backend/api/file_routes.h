// The file routes: showing and downloading a listed file, the packed and WeChat paths, its digest,
// deleting an entry by path.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

bool r_zip(http::Exchange& a);
bool r_wxd(http::Exchange& a);
bool r_sha(http::Exchange& a);
bool r_file_show(http::Exchange& a);
bool r_file_download(http::Exchange& a);
bool r_delete_item(http::Exchange& a);

}  // namespace meridoka::api
