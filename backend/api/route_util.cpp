// The route groups' shared helpers.
#include "backend/api/route_util.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "backend/api/route_util.h"
#include "backend/http/exchange.h"
#include "backend/pages/pages.h"
#include "backend/pages/qr.h"
#include "backend/store/state.h"
#include "backend/transfer/peer.h"
#include "base/text.h"

namespace meridoka::api {

namespace fs = std::filesystem;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text with every leading and trailing "/" removed.
std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The item id of a file path: the rest after the prefix up to its first "/".
std::string id_after(std::string_view path, std::size_t prefix_len) {
  std::string_view rest = path.substr(prefix_len);
  return std::string(rest.substr(0, rest.find('/')));
}

bool from_wechat(const http::Exchange& a) { return a.header("User-Agent").find("MicroMessenger") != std::string::npos; }

// The first listed entry with exactly this id, or null.
Json find_item(std::string_view iid) {
  auto it = store::find_listed(iid);
  return it ? std::move(*it) : Json(nullptr);
}

bool is_file_item(const Json& it) { return it.is_object() && store::text_member(it, "kind") == "file"; }

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string ext_of(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : base::ascii_lower(name.substr(dot + 1));
}

// Whole seconds of a file's modification time; nothing when it cannot be read.
std::optional<long long> mtime_secs(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<long long>(st.st_mtim.tv_sec);
}

void redirect(http::Exchange& a, const std::string& location, std::string_view cookie_token) {
  http::Headers h{{"Location", location}};
  if (!cookie_token.empty() && transfer::_hands_cookie(a)) h.emplace_back("Set-Cookie", transfer::_cookie(a, cookie_token));
  a._send(302, "", "text/plain", h);
}

void pairing_page(http::Exchange& a, int code, std::string_view error) { a._send(code, pages::pair_page(error), HTML); }

// Answers a QR image of data, or a refusal when no symbol holds it.
void answer_qr(http::Exchange& a, std::string_view data, int scale) {
  if (!pages::QR_AVAILABLE) {
    a._err(500, "二维码组件缺失");
    return;
  }
  auto png = pages::qr_png(data, scale);
  if (!png) {
    a._err(400, "内容太长，无法生成二维码");
    return;
  }
  a._send(200, *png, "image/png");
}

}  // namespace meridoka::api
