// The backend's ports and run settings.
#pragma once

#include <atomic>

namespace meridoka::web {

// The HTTP port: TALVERNIX_PORT at start, then the port the listener really bound.
inline std::atomic<int> PORT{8765};
// The HTTPS port, 0 while HTTPS is off.
inline std::atomic<int> HTTPS_PORT{0};

}  // namespace meridoka::web
