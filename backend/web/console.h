// The console entry of the backend: `meridoka --console` serves phones without a window.
#pragma once

namespace meridoka::web {

int run_console();

}  // namespace meridoka::web
