// How long a phone request's noting takes (the registry lookup, made before the phone table is
// locked, the naming under its lock, and the last-use stamp) with a registry file of many claims
// that does not change.
// Run: build/bench/bench_note_device [claims] [requests]
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/devnames.h"
#include "backend/store/folders.h"
#include "base/clock.h"
#include "base/json_file.h"

using namespace meridoka;

int main(int argc, char** argv) {
  int claims = argc > 1 ? std::atoi(argv[1]) : 1000;
  int requests = argc > 2 ? std::atoi(argv[2]) : 200000;
  char tmpl[] = "/tmp/meridoka-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  ::setenv("TALVERNIX_HOME", tmpl, 1);
  store::init_folders();
  Json reg = Json::object();
  char id[40];
  for (int i = 0; i < claims; ++i) {
    std::snprintf(id, sizeof id, "b0b0b0b0%08x", static_cast<unsigned>(i));
    reg[id] = Json{{"name", "Phone " + std::to_string(i)}, {"ts", 1.0}};
  }
  base::write_json_file(phones::devname_file(), reg, 1);
  // Date the file back so that its parsed copy may be reused.
  ::timespec ts[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, phones::devname_file().c_str(), ts, 0);

  double t0 = base::monotonic();
  for (int i = 0; i < requests; ++i) {
    std::snprintf(id, sizeof id, "b0b0b0b0%08x", static_cast<unsigned>(i % 8));
    phones::note_device(id, "Pixel", "127.0.0.2");
  }
  double t1 = base::monotonic();
  std::printf("note_device: %d claims, %d requests, %.2f us per request\n", claims, requests,
              (t1 - t0) / requests * 1e6);
  std::filesystem::remove_all(tmpl);
  return 0;
}
