// The program's entry: the desktop window, or with --console the backend alone.
#include <cstring>

#include "backend/web/console.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) return meridoka::web::run_console();
  }
  // The window comes later; until then the program serves as the console entry does.
  return meridoka::web::run_console();
}
