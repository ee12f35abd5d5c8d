// The title-bar colour settings: none on this machine, a fixture in tests.
#include "platform/desktop/titlebar_colours.h"

#include <mutex>

namespace meridoka::platform {

namespace {
// Guards both g_fake and g_reads, so a reader never meets a new fixture with the old read record.
std::mutex g_mutex;
std::optional<ColourSettingsFake> g_fake;
std::vector<std::string> g_reads;
}  // namespace

// With a fixture installed, the value name is recorded before the lookup, so a missing value
// counts as a read too. Without one, nothing is recorded.
std::optional<std::int64_t> read_user_number(std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!g_fake) return std::nullopt;
  g_reads.emplace_back(value);
  auto it = g_fake->values.find({std::string(key), std::string(value)});
  if (it == g_fake->values.end()) return std::nullopt;
  return it->second;
}

void set_colour_settings_fake(std::optional<ColourSettingsFake> fake) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_fake = std::move(fake);
  g_reads.clear();
}

std::vector<std::string> colour_settings_reads() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_reads;
}

}  // namespace meridoka::platform
