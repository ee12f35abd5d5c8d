// The clock and the environment, reached through one seam so that tests can fix them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace meridoka::base {

// Epoch seconds, fractional.
double now();
// A monotonic clock in seconds, for durations and rates.
double monotonic();

// Replaces the wall clock (nullptr restores the real one). For tests.
void set_clock_for_test(std::function<double()> clock);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> env(std::string_view name);
// The value, or fallback when the variable is not set.
std::string env_or(std::string_view name, std::string_view fallback);

// Local time of an epoch value in strftime form.
std::string local_time_text(double epoch, const char* format);

}  // namespace meridoka::base
