// What the GET routes use of the store, the platform and the transfer routes, in one place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/exchange.h"
#include "base/json.h"

namespace meridoka::web::svc {

bool mod_enabled(std::string_view kind);
Json mods();
// The PC's files that no phone has taken yet, newest first; empty while sending is off.
Json pending_outbox();
Json view_for_dev(const Json& it, std::string_view dev);
std::int64_t recall_left(const Json& it, std::string_view dev);
std::vector<std::string> bluetooth_dirs();

// The file server of the transfer routes.
void serve_file(http::Exchange& a, std::string_view iid, bool inline_);
void stream(http::Exchange& a, const std::filesystem::path& p, const Json& it, bool attachment, bool mark = true,
            std::string_view ctype_force = "");
std::string dl_help_html(http::Exchange& a, const Json& it, bool in_wx);
bool direct_client(std::string_view ua);
void upload_probe(http::Exchange& a, const http::Query& q);

}  // namespace meridoka::web::svc
