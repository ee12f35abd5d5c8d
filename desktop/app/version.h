// The desktop program's version and build tag, fixed at start-up.
#pragma once

namespace meridoka::app {

inline constexpr const char* APP_VERSION = "2.8.4";
inline constexpr const char* APP_BUILD = "2026-12-10f";

}  // namespace meridoka::app
