// The flash line of the main window: one short notice at a time, shown until its time is up.
// Times are on the monotonic clock, so a wall clock set back cannot keep a notice up; the
// values live in memory only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/toolkit/style.h"

namespace meridoka::window {

// Extra time after a notice's end before its timer clears it, so the redraw it forces already
// finds no notice.
inline constexpr int FLASH_EXPIRE_EXTRA_MS = 80;
// A timer that fires this much early still clears its notice.
inline constexpr double FLASH_EXPIRE_SLACK = 0.05;

struct FlashState {
  std::string text;
  std::string color{toolkit::OK};
  double until = 0.0;  // monotonic seconds
  std::uint64_t seq = 0;

  // Posts a notice at monotonic time now; a newer notice replaces the current one at once.
  // Returns the notice's delay for its expiry timer in milliseconds: the duration truncated to
  // whole milliseconds plus FLASH_EXPIRE_EXTRA_MS (a negative or unreadable duration counts 0).
  int post(std::string_view text, std::string_view color, double secs, double now);
  // The notice to show at now, or "".
  [[nodiscard]] std::string current(double now) const;
  // The expiry of the notice numbered seq, at now: clears the text and answers true when that
  // notice is still the latest and is due (within the slack); otherwise changes nothing.
  bool expire(std::uint64_t seq_of_notice, double now);
};

}  // namespace meridoka::window
