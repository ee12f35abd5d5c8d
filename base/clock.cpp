// The clock and environment seam.
#include "base/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace meridoka::base {

namespace {
std::mutex g_clock_mutex;
std::shared_ptr<std::function<double()>> g_clock;
// Whether a test clock is set: without one, the time is read without taking the lock.
std::atomic<bool> g_clock_set{false};
}  // namespace

double now() {
  std::shared_ptr<std::function<double()>> c;
  if (g_clock_set.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lk(g_clock_mutex);
    c = g_clock;
  }
  if (c) return (*c)();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonic() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void set_clock_for_test(std::function<double()> clock) {
  std::lock_guard<std::mutex> lk(g_clock_mutex);
  g_clock = clock ? std::make_shared<std::function<double()>>(std::move(clock)) : nullptr;
  g_clock_set.store(g_clock != nullptr, std::memory_order_release);
}

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string env_or(std::string_view name, std::string_view fallback) {
  auto v = env(name);
  return v ? *v : std::string(fallback);
}

std::string local_time_text(double epoch, const char* format) {
  // A value that is no time (NaN, infinite, out of range) reads as the epoch itself.
  if (!std::isfinite(epoch) || epoch > 1e15 || epoch < -1e15) epoch = 0;
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm {};
  localtime_r(&t, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace meridoka::base
