// The GET route table of the phone interface.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::web {

// Answers every GET request by the first matching row of the table in routes_get.cpp.
void _do_GET(http::Exchange& app);

}  // namespace meridoka::web
