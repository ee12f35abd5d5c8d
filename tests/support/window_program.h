// The options that start the real program with its window instead of the console alone.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/e2e.h"

namespace meridoka::testing {

// The program with its window on the data root home, with these variables set (a value) or
// removed (nullopt) in its environment.
inline MeridokaProcess::Options window_options(const std::filesystem::path& home,
                                               std::map<std::string, std::optional<std::string>> env = {}) {
  MeridokaProcess::Options o;
  o.args = {};
  o.home = home;
  o.env = std::move(env);
  return o;
}

}  // namespace meridoka::testing
