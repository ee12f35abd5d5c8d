// The flash line's state and timing.
#include "desktop/window/flash.h"

#include <cmath>

namespace meridoka::window {

int FlashState::post(std::string_view t, std::string_view c, double secs, double now) {
  if (!std::isfinite(secs) || secs < 0) secs = 0;
  // A day is more than any notice needs; the cap keeps the millisecond count in range.
  if (secs > 86400) secs = 86400;
  ++seq;
  text = std::string(t);
  color = std::string(c);
  until = now + secs;
  return static_cast<int>(std::trunc(secs * 1000)) + FLASH_EXPIRE_EXTRA_MS;
}

std::string FlashState::current(double now) const {
  if (!text.empty() && now < until) return text;
  return {};
}

bool FlashState::expire(std::uint64_t seq_of_notice, double now) {
  if (seq_of_notice != seq || now < until - FLASH_EXPIRE_SLACK) return false;
  text.clear();
  return true;
}

}  // namespace meridoka::window
