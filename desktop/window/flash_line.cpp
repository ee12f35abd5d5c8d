// The flash line's operations: posting a notice with its own expiry timer, and the notice in
// force. The times are monotonic; the context's record holds them.
#include <cstdint>

#include "base/clock.h"
#include "desktop/window/flash.h"
#include "desktop/window/live_ops.h"
#include "desktop/window/panels.h"

namespace meridoka::window {

namespace {

FlashState load(const WindowContext& c) {
  FlashState f;
  f.text = c.flash.text;
  f.color = c.flash.color;
  f.until = c.flash.until;
  f.seq = static_cast<std::uint64_t>(c.flash.seq);
  return f;
}

void store_back(WindowContext& c, const FlashState& f) {
  c.flash.text = f.text;
  c.flash.color = f.color;
  c.flash.until = f.until;
  c.flash.seq = static_cast<std::int64_t>(f.seq);
}

}  // namespace

void set_flash(WindowContext& c, const std::string& text, std::string_view color, double secs) {
  FlashState f = load(c);
  int ms = f.post(text, std::string(color), secs, base::monotonic());
  store_back(c, f);
  std::uint64_t mine = f.seq;
  c.after(ms, [&c, mine] {
    FlashState g = load(c);
    if (!g.expire(mine, base::monotonic())) return;
    store_back(c, g);
    force_refresh(c);
  });
}

std::string flash_text(const WindowContext& c) { return load(c).current(base::monotonic()); }

}  // namespace meridoka::window
