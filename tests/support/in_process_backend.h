// The backend of a window test's own process: a private data root with the user's language
// chosen, free loopback ports, the store loaded and the listeners started. Header-only, since
// only the test programs (not the support library) link the backend.
#pragma once

#include <cstdlib>
#include <string>

#include "backend/app/listeners.h"
#include "backend/app/load.h"
#include "backend/runtime/runtime.h"
#include "i18n/t.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {

struct InProcessBackend {
  struct Options {
    const char* lang = "zh";        // written to lang.json as the user's own choice
    const char* code = nullptr;     // TALVERNIX_CODE when set; otherwise left as it is
    bool unset_allow_multi = true;  // unset TALVERNIX_ALLOW_MULTI
  };
  TempDir home;
  int port = 0;  // the port the phone listener took

  explicit InProcessBackend(const Options& o) {
    ::setenv("TALVERNIX_HOME", home.path().string().c_str(), 1);
    ::setenv("TALVERNIX_PORT", std::to_string(free_port_range(11)).c_str(), 1);
    ::setenv("TALVERNIX_LOCK_PORT", std::to_string(free_port_range(1)).c_str(), 1);
    if (o.code) ::setenv("TALVERNIX_CODE", o.code, 1);
    if (o.unset_allow_multi) ::unsetenv("TALVERNIX_ALLOW_MULTI");
    ::unsetenv("TALVERNIX_OPEN");
    write_file(home.path() / "data" / "lang.json",
               std::string(R"({"lang": ")") + o.lang + R"(", "src": "user"})");
    i18n::load();
    app::load_backend();
    app::start_background();
    port = runtime::run().PORT.load();
  }
};

}  // namespace meridoka::testing
