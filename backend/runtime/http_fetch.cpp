/*
 * Runs one blocking libcurl GET and turns its outcome into a FetchResult. http_fetch checks the
 * address, sets up a handle and a Transfer on its own stack, and lets libcurl call on_body and
 * on_progress with that Transfer while the request runs. The callbacks record why they ended a
 * transfer, since the libcurl code alone would not tell a stop from an overlong body. Each call
 * has its own handle, so calls share nothing but the one-time library set-up.
 */
#include "backend/runtime/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text.h"

namespace meridoka::runtime {

namespace {

// The prefix must be given in lower case, since s alone is lowered.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && base::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

struct Transfer {
  const FetchOptions* opt = nullptr;
  CURL* curl = nullptr;
  std::string body;
  bool stopped = false;
  bool too_long = false;
};

std::int64_t announced_length(CURL* curl) {
  curl_off_t len = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK) return -1;
  return len < 0 ? -1 : static_cast<std::int64_t>(len);
}

// libcurl takes any return value other than the block's length as a write error and ends the
// transfer. Exceptions from the caller's functions are caught here because they must not unwind
// through a C library.
std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* tr = static_cast<Transfer*>(user);
  try {
    const std::size_t len = size * n;
    if (tr->opt->stop && tr->opt->stop()) {
      tr->stopped = true;
      return 0;
    }
    if (tr->opt->on_block) {
      if (!tr->opt->on_block(std::string_view(ptr, len), announced_length(tr->curl))) {
        tr->stopped = true;
        return 0;
      }
      return len;
    }
    // Tested before appending, so body never grows past the cap: with max_bytes 100 and 90 bytes
    // held, a block of 11 is refused and one of 10 is kept.
    if (tr->opt->max_bytes && tr->body.size() + len > tr->opt->max_bytes) {
      tr->too_long = true;
      return 0;  // ends the transfer as a failure
    }
    tr->body.append(ptr, len);
    return len;
  } catch (...) {
    tr->stopped = true;
    return 0;
  }
}

// Lets stop end a transfer while no data arrives, when on_body is not called. A nonzero return
// makes libcurl abort.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* tr = static_cast<Transfer*>(user);
  try {
    if (tr->opt->stop && tr->opt->stop()) {
      tr->stopped = true;
      return 1;
    }
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace

bool is_web_link(std::string_view s) {
  std::size_t rest = 0;
  if (starts_with_nocase(s, "http://")) rest = 7;
  else if (starts_with_nocase(s, "https://")) rest = 8;
  else return false;
  if (s.size() == rest || s[rest] == '/') return false;  // no host
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

FetchResult http_fetch(const std::string& url, const FetchOptions& opt) {
  FetchResult r;
  try {
    static std::once_flag curl_once;
    // Global set-up has to be complete before any handle is made, and several threads may arrive
    // here at once.
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!is_web_link(url)) {
      r.err = "not an http(s) address";
      return r;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      r.err = "no HTTP client";
      return r;
    }
    Transfer tr;
    tr.opt = &opt;
    tr.curl = curl.get();
    // Zero must not reach libcurl: it would mean the default connect timeout and switch the
    // low-speed limit off.
    const long secs = opt.wait_secs < 1 ? 1L : opt.wait_secs;
    // Redirects are followed, but an https address never drops to plain http.
    const bool secure = starts_with_nocase(url, "https://");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, secs);
    // Each wait for data is bounded: less than one byte a second for `secs` ends the fetch.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);
    if (opt.total_secs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, opt.total_secs);
    // Refuses an answer by its announced length before the body is read; on_body does the counting
    // when no length was announced.
    if (opt.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_bytes));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opt.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, opt.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &tr);
    if (opt.stop) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &tr);
      // libcurl does not call the progress function unless this is set to 0.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = curl_easy_perform(c);
    r.announced = announced_length(c);
    r.stopped = tr.stopped;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      r.err = tr.too_long || rc == CURLE_FILESIZE_EXCEEDED ? "answer too long"
                                                          : curl_easy_strerror(rc);
      return r;
    }
    // CURLOPT_FAILONERROR covers 400 and above; this also turns away what remains outside 2xx,
    // such as a 304.
    if (status < 200 || status > 299) {
      r.err = "HTTP status " + std::to_string(status);
      return r;
    }
    r.ok = true;
    r.body = std::move(tr.body);
    return r;
  } catch (...) {
    r.ok = false;
    if (r.err.empty()) r.err = "HTTP client failure";
    return r;
  }
}

std::string drop_bad_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A length of 0 marks a byte that cannot start a sequence: 80 to C1 and F5 to FF.
    std::size_t len = 0;
    // Bounds for the second byte. The special cases shut out overlong forms (E0, F0), surrogates
    // (ED) and values above U+10FFFF (F4).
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
      // Drops one byte and tries again at the next, so good text after a broken sequence survives:
      // E2 82 41 loses E2, then 82, and keeps "A".
      ++i;
    }
  }
  return out;
}

}  // namespace meridoka::runtime
