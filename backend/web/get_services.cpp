// The GET routes' services: the store's module switches, outbox and per-phone views, the
// Bluetooth receive folders, and the transfer routes' file server and upload probe.
#include "backend/web/get_services.h"

#include "backend/store/marks.h"
#include "backend/store/outbox.h"
#include "backend/store/prefs.h"
#include "backend/transfer/file_links.h"
#include "backend/transfer/file_links_rules.h"
#include "backend/transfer/stream.h"
#include "backend/transfer/upload.h"
#include "platform/bluetooth.h"

namespace meridoka::web::svc {

bool mod_enabled(std::string_view kind) { return store::mod_enabled(kind); }
Json mods() { return store::mods(); }
Json pending_outbox() { return store::pending_outbox(); }
// The item comes in by const reference and the view is returned as a value of its own, so callers
// go on with the result, not with `it`.
Json view_for_dev(const Json& it, std::string_view dev) { return store::view_for_dev(it, dev); }
std::int64_t recall_left(const Json& it, std::string_view dev) { return store::recall_left(it, dev); }

// Turns the platform's paths into plain strings, in the platform's order; no folders give an empty
// list.
std::vector<std::string> bluetooth_dirs() {
  std::vector<std::string> out;
  for (const auto& d : platform::bluetooth_dirs()) out.push_back(d.string());
  return out;
}

// Returns nothing: the outcome goes through the exchange, so the caller has no result to check.
// The parameter ends in an underscore because `inline` is a C++ keyword.
void serve_file(http::Exchange& a, std::string_view iid, bool inline_) { transfer::_serve_file(a, iid, inline_); }
// The defaults for `mark` (true) and `ctype_force` (empty) stand in this function's header
// declaration; here all six arguments are passed on explicitly.
void stream(http::Exchange& a, const std::filesystem::path& p, const Json& it, bool attachment, bool mark,
            std::string_view ctype_force) {
  transfer::_stream(a, p, it, attachment, mark, ctype_force);
}
std::string dl_help_html(http::Exchange& a, const Json& it, bool in_wx) { return transfer::_dl_help_html(a, it, in_wx); }
bool direct_client(std::string_view ua) { return transfer::_direct_client(ua); }
void upload_probe(http::Exchange& a, const http::Query& q) { transfer::_upload_probe(a, q); }

}  // namespace meridoka::web::svc
