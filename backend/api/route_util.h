// What the route groups of the phone interface share: small path and item lookups, redirects,
// the pairing page and QR answers, and the row adapter of commands that always answer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::http {
class Exchange;
}

namespace meridoka::api {

inline constexpr const char* HTML = "text/html; charset=utf-8";

bool starts_with(std::string_view s, std::string_view p);
// The text with every leading and trailing "/" removed.
std::string trim_slashes(std::string_view s);
// The item id of a file path: the rest after the prefix up to its first "/".
std::string id_after(std::string_view path, std::size_t prefix_len);
bool from_wechat(const http::Exchange& a);
// The first listed entry with exactly this id, or null.
Json find_item(std::string_view iid);
bool is_file_item(const Json& it);
bool file_exists(const std::filesystem::path& p);
std::string ext_of(const std::string& name);
// Whole seconds of a file's modification time; nothing when it cannot be read.
std::optional<long long> mtime_secs(const std::filesystem::path& p);
// A 302 to location; with a session token, the session cookie too (never to the PC).
void redirect(http::Exchange& a, const std::string& location, std::string_view cookie_token = {});
void pairing_page(http::Exchange& a, int code, std::string_view error);
// Answers a QR image of data, or a refusal when no symbol holds it.
void answer_qr(http::Exchange& a, std::string_view data, int scale);

// A route row for a command that always answers.
template <void (*Command)(http::Exchange&)>
bool answers(http::Exchange& a) {
  Command(a);
  return true;
}

}  // namespace meridoka::api
