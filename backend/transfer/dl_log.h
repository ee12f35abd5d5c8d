// The download log: lines tagged "[dl]" in app.log that show what the backend did with each
// download request. Never throws.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::transfer {

// One line "[%H:%M:%S] [dl] message" (base::log_dl). A CR or LF inside the message (a file name
// or user agent from a phone) is written as the two characters "\r" or "\n", another control
// byte as "\xNN", so no line can be forged.
void _dl(std::string_view message) noexcept;

// printf-style "%s" and "%d" filled in turn from the arguments, as text.
std::string dl_format(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace meridoka::transfer
