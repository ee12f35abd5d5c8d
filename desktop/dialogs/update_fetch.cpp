/*
 * Looks for a newer version in a manifest and, when no version can be read there, on a second
 * page. Both answers come through get_text, each with its own size cap, and go through the same
 * version parser. The signed offer is read from the manifest alone, so a result found on the page
 * keeps the default offer.
 */
#include "desktop/dialogs/update_fetch.h"

#include "backend/runtime/http_fetch.h"
#include "backend/runtime/update_check.h"
#include "base/json.h"
#include "desktop/dialogs/update_version.h"

namespace meridoka::dialogs {

namespace {

struct Got {
  bool ok = false;
  std::string body;  // decoded as UTF-8, invalid bytes dropped
  std::string err;
};

// After a failed request body is empty and err is not, with "request failed" standing in for a
// missing reason; _fetch_update relies on this when it takes an empty error for a manifest that
// arrived.
Got get_text(const std::string& url, std::size_t cap, const std::string& cur_ver) {
  runtime::FetchOptions opt;
  opt.user_agent = update_user_agent(cur_ver);
  opt.wait_secs = UPDATE_WAIT_SECS;
  opt.total_secs = UPDATE_DEADLINE_SECS;
  opt.max_bytes = cap;
  runtime::FetchResult r = runtime::http_fetch(url, opt);
  Got g;
  g.ok = r.ok;
  g.err = r.ok ? std::string() : (r.err.empty() ? std::string("request failed") : r.err);
  if (r.ok) g.body = runtime::drop_bad_utf8(r.body);
  return g;
}

// p.version must be set, as it is dereferenced untested. The link is stored even when the version
// is not newer; new_version is then left alone.
void take_version(UpdateCheckResult& res, const ParsedVersion& p, const std::string& cur_ver) {
  res.url = p.link;
  if (_ver_tuple(*p.version) > _ver_tuple(cur_ver)) res.new_version = *p.version;
}

}  // namespace

std::string update_user_agent(const std::string& app_version) { return "MERIDOKA/" + app_version; }

SignedOffer read_signed_offer(const std::string& manifest) {
  SignedOffer o;
  try {
    const std::string_view t = trim(manifest);
    if (t.empty() || t.front() != '{') return o;
    // Parsed with exceptions off: malformed text gives a discarded value, tested below.
    Json j = Json::parse(t.begin(), t.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return o;
    o.sha256 = std::string(trim(runtime::manifest_text(j, "sha256")));
    o.size = std::string(trim(runtime::manifest_text(j, "size")));
    o.sig = std::string(trim(runtime::manifest_text(j, "sig")));
  } catch (...) {
    // A failure halfway gives an empty offer, not one with some fields filled.
    return SignedOffer{};
  }
  return o;
}

UpdateCheckResult _fetch_update(const std::string& update_url, const std::string& page_url,
                                const std::string& cur_ver) {
  UpdateCheckResult res;
  try {
    Got manifest = get_text(update_url, MAX_MANIFEST_BYTES, cur_ver);
    const std::string manifest_err = manifest.ok ? std::string() : manifest.err;
    ParsedVersion p = _parse_version_page(manifest.body);
    if (p.version) {
      take_version(res, p, cur_ver);
      res.offer = read_signed_offer(manifest.body);
      return res;
    }
    if (!page_url.empty() && page_url != update_url) {
      Got page = get_text(page_url, MAX_PAGE_BYTES, cur_ver);
      if (!page.ok) {
        // The manifest's own error is preferred, so "page-error" means that the manifest arrived
        // without a readable version and the page request then failed.
        res.err = manifest_err.empty() ? "page-error" : manifest_err;
        return res;
      }
      ParsedVersion pp = _parse_version_page(page.body);
      if (pp.version) {
        take_version(res, pp, cur_ver);
        return res;
      }
    }
    res.err = manifest_err.empty() ? "no-version" : manifest_err;
    return res;
  } catch (...) {
    UpdateCheckResult failed;
    failed.err = "check failed";
    return failed;
  }
}

}  // namespace meridoka::dialogs
