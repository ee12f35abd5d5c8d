// The POST, PUT and DELETE route tables of the phone interface.
#pragma once

namespace meridoka::web {
class App;
}

namespace meridoka::transfer {

void _do_POST(web::App& app);
void _do_PUT(web::App& app);
void _do_DELETE(web::App& app);

}  // namespace meridoka::transfer
