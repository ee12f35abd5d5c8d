// libFuzzer harness for the request-head parser: any bytes give one of its answers, never a
// read outside them (the sanitizers watch), and an answer keeps the parser's promises: a head
// is whole (its bytes consumed, its request line three words, every header named), "need more"
// only while no limit is passed and no line end closes the head, names that are tokens and
// values and targets free of control bytes, the same answer twice.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/http/request_head.h"

using meridoka::http::HeadStatus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto r = meridoka::http::parse_request_head(in);
  if (r.consumed > size) std::abort();
  switch (r.status) {
    case HeadStatus::ok:
      if (r.consumed == 0 || in[r.consumed - 1] != '\n') std::abort();
      if (r.head.method.empty() || r.head.target.empty()) std::abort();
      if (r.head.minor != 0 && r.head.minor != 1) std::abort();
      if (r.head.headers.size() > std::size_t(meridoka::http::MAX_HEADERS)) std::abort();
      if (r.consumed > meridoka::http::MAX_HEAD + 2) std::abort();  // one skipped empty line
      for (const auto& [name, value] : r.head.headers) {
        if (name.empty()) std::abort();
        for (unsigned char c : name)
          if (c <= ' ' || c == ':' || c >= 0x7F) std::abort();
        for (unsigned char c : value)
          if ((c < ' ' && c != '\t') || c == 0x7F) std::abort();
      }
      for (unsigned char c : r.head.target)
        if (c < ' ' || c == 0x7F) std::abort();
      // The head alone parses the same; what follows it never changes it.
      if (meridoka::http::parse_request_head(in.substr(0, r.consumed)).head.target != r.head.target) std::abort();
      break;
    case HeadStatus::need_more:
      if (r.consumed != 0) std::abort();
      if (in.size() > meridoka::http::MAX_HEAD + 2) std::abort();
      break;
    case HeadStatus::empty:
      if (r.consumed < 2 || r.consumed > 4) std::abort();  // the skipped empty line and one more
      break;
    case HeadStatus::bad:
    case HeadStatus::too_long:
      break;
  }
  const auto again = meridoka::http::parse_request_head(in);
  if (again.status != r.status || again.consumed != r.consumed || again.head.target != r.head.target) std::abort();
  (void)meridoka::http::path_of(r.head.target);
  (void)meridoka::http::parse_query(r.head.target);
  return 0;
}
