// The GET route table of the phone interface.
#pragma once

namespace meridoka::web {

class App;

// Answers every GET request by the first matching row of the table in routes_get.cpp.
void _do_GET(App& app);

}  // namespace meridoka::web
