// The pages written into the program: the pairing page, the scan-to-receive page, the
// module-off page, and the page translation script that every marked page ends with.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::pages {

// One self-contained browser script: translates the marked texts of the page it ends into the
// phone's language and sets window.__QWT for texts shown later.
const std::string& PAGE_I18N_JS();

// The pairing page, holding "__ERR__" once as the content of its error line.
const std::string& PAIR_HTML();
// PAIR_HTML with the error line filled (the text is escaped for HTML).
std::string pair_page(std::string_view error_text);

// The scan-to-receive page for the waiting PC files (newest first); `wx` gives the variant for
// WeChat's in-app browser. Its links carry the phone's own session token (none when empty).
std::string grab_html(const Json& pend, bool wx, std::string_view session_token);

// The notice for a link of a module the PC has switched off ("send", "recv", "text").
std::string _mod_off_html(std::string_view which);

}  // namespace meridoka::pages
