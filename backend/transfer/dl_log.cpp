/*
 * Builds the text of download log lines and passes finished lines to the app log.
 */
#include "backend/transfer/dl_log.h"

#include "base/app_log.h"

namespace meridoka::transfer {

void _dl(std::string_view message) noexcept { base::log_dl(message); }

std::string dl_format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  std::size_t room = format.size();
  for (std::string_view a : args) room += a.size();
  out.reserve(room);
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Placeholders without an argument yield nothing and surplus arguments are dropped: "f %s %s"
    // with only "7" gives "f 7 ".
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
      if (arg != args.end()) out += *arg++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace meridoka::transfer
