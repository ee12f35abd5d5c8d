// libFuzzer harness for the executable header reader: any bytes give an answer, never a read
// outside them (the sanitizers watch), and the answer keeps the reader's promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/risk/pe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const auto r = meridoka::risk::pe_info(head);
  if (size < 64 || data[0] != 'M' || data[1] != 'Z') {
    if (r) std::abort();
    return 0;
  }
  if (!r) std::abort();
  if (!r->valid && (r->signed_.has_value() || !r->arch.empty())) std::abort();
  const auto again = meridoka::risk::pe_info(head);
  if (!again || again->valid != r->valid || again->signed_ != r->signed_ || again->arch != r->arch)
    std::abort();
  return 0;
}
