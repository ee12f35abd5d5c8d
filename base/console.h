// The console writer: the one way the program writes lines for a person at a terminal
// (standard output) and reports for whoever started it (standard error). Whole texts go out
// in one write each, flushed at once; a closed or full stream is ignored. Never throws.
#pragma once

#include <string_view>

namespace meridoka::base {

// Writes text to standard output as it is, then flushes.
void console_out(std::string_view text) noexcept;
// Writes text and a line end to standard output, then flushes. Control bytes and C1 controls in
// the text are written escaped ("\x1b", "\u009b"): a line cannot steer the terminal.
void console_line(std::string_view text) noexcept;
// Writes text to standard error as it is, then flushes.
void console_err(std::string_view text) noexcept;

}  // namespace meridoka::base
