// Two threads writing one plain value with no lock, on purpose: ThreadSanitizer must report it.
#include <cstdio>
#include <thread>

namespace {
long shared_count = 0;
}

int main() {
  std::thread a([] {
    for (int i = 0; i < 100000; ++i) ++shared_count;
  });
  std::thread b([] {
    for (int i = 0; i < 100000; ++i) ++shared_count;
  });
  a.join();
  b.join();
  std::printf("%ld\n", shared_count);
  return 0;
}
