// The POST, PUT and DELETE route tables of the phone interface.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

void _do_POST(http::Exchange& app);
void _do_PUT(http::Exchange& app);
void _do_DELETE(http::Exchange& app);

}  // namespace meridoka::transfer
