// The program's entry: the desktop window, or with --console the backend alone.
#include <cstdio>
#include <cstdlib>

#include "backend/web/console.h"

int main() {
  // `--console` runs the backend alone; until the window is built a plain start does the same.
  int rc = meridoka::web::run_console();
  // Connection threads may still be serving: end at once, without exit-time destructors.
  std::fflush(nullptr);
  std::_Exit(rc);
}
