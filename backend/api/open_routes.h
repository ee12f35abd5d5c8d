// Routes that work without a session (health, hello, goodbye, the pairing form), the gates that
// end the open part of each table, and the rows that end every table.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

bool r_bye_get(http::Exchange& a);
bool r_health(http::Exchange& a);
bool r_hello(http::Exchange& a);
bool gate_send_off(http::Exchange& a);
bool gate_session(http::Exchange& a);
bool r_not_found(http::Exchange& a);
bool r_bye_post(http::Exchange& a);
bool r_pair(http::Exchange& a);
bool gate_post_session(http::Exchange& a);
bool r_not_found_drained(http::Exchange& a);
bool gate_delete_session(http::Exchange& a);

}  // namespace meridoka::api
