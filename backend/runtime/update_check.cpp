/*
 * Answers whether newer versions are published. newver_reply asks the program for its version,
 * gets the manifest through _fetch_update_src, reads members as text with manifest_text and
 * compares them with _ver_gt. The manifest cache and the version source are shared between threads
 * under UPD_LOCK, which is released before the network or the version source is called.
 */
#include "backend/runtime/update_check.h"

#include <mutex>
#include <optional>

#include "backend/runtime/http_fetch.h"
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
  // Nothing until the first attempt is stored; an empty object is a stored attempt that brought no
  // usable manifest.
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

// GET of the address; the body, or nothing on any failure.
std::optional<std::string> http_get(const std::string& url, double timeout) {
  FetchOptions opt;
  // Rounds to whole seconds, with 1 as the least: 6.0 gives 6 and a total of 60, 1.5 gives 2 and a
  // total of 20.
  opt.wait_secs = timeout < 1.0 ? 1L : static_cast<long>(timeout + 0.5);
  // A server that drips a byte at a time still cannot hold the request for long.
  opt.total_secs = opt.wait_secs * 10;
  opt.max_bytes = MAX_MANIFEST;
  FetchResult r = http_fetch(url, opt);
  if (!r.ok) return std::nullopt;
  return std::move(r.body);
}

}  // namespace

std::string manifest_text(const Json& m, const char* key) {
  auto f = m.find(key);
  if (f == m.end()) return {};
  const Json& v = *f;
  if (v.is_null()) return {};
  // A true member becomes the text "True", while false counts as missing.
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

namespace {

// Only web links are handed on to phones.
std::string web_link(std::string s) {
  if (!starts_with_nocase(s, "http://") && !starts_with_nocase(s, "https://")) return {};
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return {};
  }
  return s;
}

// Anything but digits separates the numbers, and reading stops after four: "v1.02.3-beta4" gives
// 1, 2, 3, 4.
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
    // Nineteen digits always fit in 64 bits, twenty may not. Longer runs get the largest value, so
    // two of them compare as equal.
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

}  // namespace

std::string update_src() {
  // Fixed by the backend load before any connection thread starts.
  if (!run().UPDATE_SRC.empty()) return run().UPDATE_SRC;
  return src_from_env();
}

Json _fetch_update_src(double timeout) {
  try {
    // Taken before the fetch, so the 30 minutes count from the start of the attempt, not from its
    // end.
    const double t = base::now();
    {
      // The lock is dropped before the fetch, so callers that find the cache stale together each
      // fetch, and the last to finish is the one kept.
      std::lock_guard<std::mutex> g(UPD_LOCK);
      if (_upd_cache.data && t - _upd_cache.ts < UPDATE_CACHE_SECS) return *_upd_cache.data;
    }
    Json data = Json::object();
    if (auto body = http_get(update_src(), timeout)) {
      // With false as the last argument a syntax error gives a discarded value instead of an
      // exception; that is not an object, so data stays empty.
      Json parsed = Json::parse(drop_bad_utf8(*body), nullptr, false);
      if (parsed.is_object()) data = std::move(parsed);
    }
    std::lock_guard<std::mutex> g(UPD_LOCK);
    // An empty object is stored too, which keeps an unreachable server from being asked again at
    // each request.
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
  // Padding makes "1.2" and "1.2.0" equal, so neither is newer. By number "1.10" is newer than
  // "1.9", though plain text order says otherwise.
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
    // Copied so that the call below runs without the lock: a source that itself calls
    // set_pc_version_source would otherwise deadlock.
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
  // A manifest without its own "apk" version publishes one version for both programs.
  if (apk_latest.empty()) apk_latest = latest;
  const std::string apk_cur = base::strip(apk_query);
  Json r = Json::object();
  r["ok"] = true;
  r["cur"] = cur;
  r["latest"] = latest;
  // An unknown version on either side offers no update; without these tests _ver_gt would fall
  // back to text order and call any version newer than "".
  r["new"] = !latest.empty() && !cur.empty() && _ver_gt(latest, cur);
  // A link that is not http or https becomes "", while the version members are still reported.
  r["exe_url"] = web_link(manifest_text(manifest, "url"));
  r["apk_cur"] = apk_cur;
  r["apk_latest"] = apk_latest;
  r["apk_new"] = !apk_latest.empty() && !apk_cur.empty() && _ver_gt(apk_latest, apk_cur);
  r["apk_url"] = web_link(manifest_text(manifest, "apk_url"));
  return r;
}

void reset_update_check_for_test() {
  std::lock_guard<std::mutex> g(UPD_LOCK);
  // Goes through a copy so that the other run values survive. UPD_LOCK does not cover readers of
  // run(), so no other thread may be reading it.
  Runtime r = run();
  r.UPDATE_SRC.clear();
  set_run(r);
  _upd_cache = UpdCache{};
}

}  // namespace meridoka::runtime
