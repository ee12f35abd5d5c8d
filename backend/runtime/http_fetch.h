// One outgoing HTTP GET over libcurl, shared by the update checks (the manifest offered to
// phones, the desktop's check and the installer download): http and https only, redirects
// followed without ever dropping from https to http, every network wait bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace meridoka::runtime {

struct FetchOptions {
  std::string user_agent;          // sent as User-Agent when not empty
  long wait_secs = 6;              // bound on connecting and on each wait for data
  long total_secs = 0;             // overall deadline of the request, 0 for none
  std::size_t max_bytes = 0;       // a longer body fails the request; 0 for no cap
  // Receives the body block by block (at most 64 KiB each) instead of `body`; the announced
  // length (-1 when none) comes with each block. Returning false stops the transfer.
  std::function<bool(std::string_view block, std::int64_t announced)> on_block;
  // Asked between blocks and while waiting; true stops the transfer.
  std::function<bool()> stop;
};

struct FetchResult {
  bool ok = false;                 // a 2xx answer read to its end
  std::string body;                // without on_block: the whole body
  std::string err;                 // why it failed; empty when ok
  bool stopped = false;            // on_block or stop ended the transfer
  std::int64_t announced = -1;     // Content-Length of the final answer, -1 when none
};

// Never throws.
FetchResult http_fetch(const std::string& url, const FetchOptions& opt);

// True when the text is an absolute http:// or https:// address without blanks or control
// characters: the only links that are fetched or handed to a browser.
bool is_web_link(std::string_view s);

// The text with every byte that is not part of a valid UTF-8 sequence left out.
std::string drop_bad_utf8(std::string_view s);

}  // namespace meridoka::runtime
