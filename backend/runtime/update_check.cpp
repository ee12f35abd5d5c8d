#include "backend/runtime/update_check.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>

#include "backend/runtime/runtime.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/wire_json.h"
#include "base/app_log.h"

namespace meridoka::runtime {

namespace {

// The manifest is a few hundred bytes; anything far larger is no manifest.
constexpr std::size_t MAX_MANIFEST = 1 << 20;

std::mutex UPD_LOCK;  // guards the values below, never held across a fetch
struct UpdCache {
  double ts = 0.0;
  std::optional<Json> data;
};
UpdCache _upd_cache;
std::function<std::string()> PC_VERSION_SOURCE;

std::string src_from_env() {
  auto v = base::env("QW_UPDATE_URL");
  if (v && !v->empty()) return *v;
  return DEFAULT_UPDATE_SRC;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && base::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  try {
    auto* body = static_cast<std::string*>(user);
    std::size_t len = size * n;
    if (body->size() + len > MAX_MANIFEST) return 0;  // ends the transfer as a failure
    body->append(ptr, len);
    return len;
  } catch (...) {
    // Inside libcurl's write callback nothing may escape: 0 ends the transfer as a failure.
    return 0;
  }
}

// GET of the address; the body, or nothing on any failure.
std::optional<std::string> http_get(const std::string& url, double timeout) {
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string body;
  const long secs = timeout < 1.0 ? 1L : static_cast<long>(timeout + 0.5);
  // Redirects are followed, but an https address never drops to plain http.
  const bool secure = starts_with_nocase(url, "https://");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, secs);
  // Each wait for data is bounded: less than one byte a second for `secs` ends the fetch.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, secs);
  // A server that drips a byte at a time still cannot hold the request for long.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, secs * 10);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::nullopt;
  return body;
}

// A manifest value as text; "" for a missing, null, false, zero or empty one.
std::string manifest_text(const Json& m, const char* key) {
  auto f = m.find(key);
  if (f == m.end()) return {};
  const Json& v = *f;
  if (v.is_null()) return {};
  if (v.is_boolean()) return v.get<bool>() ? "True" : "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) {
    if (v == 0) return {};
    return v.dump();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    return d == 0.0 ? std::string() : base::python_float(d);
  }
  if (v.empty()) return {};
  return base::wire_dump(v);
}

// Only web links are handed on to phones.
std::string web_link(std::string s) {
  if (!starts_with_nocase(s, "http://") && !starts_with_nocase(s, "https://")) return {};
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return {};
  }
  return s;
}

std::vector<unsigned long long> version_numbers(std::string_view s) {
  std::vector<unsigned long long> out;
  std::size_t i = 0;
  while (i < s.size() && out.size() < 4) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // Compared by value whatever the length: leading zeros go, and a longer run is larger.
    std::string_view run = s.substr(i, j - i);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    unsigned long long v = 0;
    if (run.size() > 19) {
      v = ~0ULL;
    } else {
      for (char c : run) v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out.push_back(v);
    i = j;
  }
  return out;
}

// The text with every byte that is not part of a valid UTF-8 sequence left out.
std::string drop_bad_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (c < 0x80) len = 1;
    else if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
      ok = d >= l && d <= h;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string update_src() {
  // Fixed by the backend load before any connection thread starts.
  if (!UPDATE_SRC.empty()) return UPDATE_SRC;
  return src_from_env();
}

Json _fetch_update_src(double timeout) {
  try {
    const double t = base::now();
    {
      std::lock_guard<std::mutex> g(UPD_LOCK);
      if (_upd_cache.data && t - _upd_cache.ts < UPDATE_CACHE_SECS) return *_upd_cache.data;
    }
    Json data = Json::object();
    if (auto body = http_get(update_src(), timeout)) {
      Json parsed = Json::parse(drop_bad_utf8(*body), nullptr, false);
      if (parsed.is_object()) data = std::move(parsed);
    }
    std::lock_guard<std::mutex> g(UPD_LOCK);
    _upd_cache.ts = t;
    _upd_cache.data = data;
    return data;
  } catch (...) {
    base::log_swallowed("fetching the update manifest");
    return Json::object();
  }
}

bool _ver_gt(std::string_view a, std::string_view b) {
  auto na = version_numbers(a);
  auto nb = version_numbers(b);
  if (na.empty() || nb.empty()) return a > b;
  std::size_t n = std::max(na.size(), nb.size());
  na.resize(n, 0);
  nb.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (na[i] != nb[i]) return na[i] > nb[i];
  }
  return false;
}

void set_pc_version_source(std::function<std::string()> source) {
  std::lock_guard<std::mutex> g(UPD_LOCK);
  PC_VERSION_SOURCE = std::move(source);
}

std::string _pc_version() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> g(UPD_LOCK);
    source = PC_VERSION_SOURCE;
  }
  if (!source) return {};
  try {
    return source();
  } catch (...) {
    base::log_swallowed("asking the program for its version");
    return {};
  }
}

Json newver_reply(std::string_view apk_query) {
  const std::string cur = _pc_version();
  const Json manifest = _fetch_update_src();
  const std::string latest = manifest_text(manifest, "version");
  std::string apk_latest = manifest_text(manifest, "apk");
  if (apk_latest.empty()) apk_latest = latest;
  const std::string apk_cur = base::strip(apk_query);
  Json r = Json::object();
  r["ok"] = true;
  r["cur"] = cur;
  r["latest"] = latest;
  r["new"] = !latest.empty() && !cur.empty() && _ver_gt(latest, cur);
  r["exe_url"] = web_link(manifest_text(manifest, "url"));
  r["apk_cur"] = apk_cur;
  r["apk_latest"] = apk_latest;
  r["apk_new"] = !apk_latest.empty() && !apk_cur.empty() && _ver_gt(apk_latest, apk_cur);
  r["apk_url"] = web_link(manifest_text(manifest, "apk_url"));
  return r;
}

void reset_update_check_for_test() {
  std::lock_guard<std::mutex> g(UPD_LOCK);
  UPDATE_SRC.clear();
  _upd_cache = UpdCache{};
}

}  // namespace meridoka::runtime
