// The console entry: settles the data root and reports where the data lives.
#include "backend/web/console.h"

#include <cstdio>
#include <exception>

#include "backend/store/folders.h"

namespace meridoka::web {

int run_console() {
  try {
    store::init_folders();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MERIDOKA failed to start: %s\n", e.what());
    return 1;
  }
  std::printf("MERIDOKA\n");
  std::printf("data:     %s\n", store::DATA.c_str());
  std::printf("received: %s\n", store::RECV.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace meridoka::web
