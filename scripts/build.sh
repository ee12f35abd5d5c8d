#!/usr/bin/env bash
# Configures and builds MERIDOKA into build/ (the program lands in build/bin/).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
gen=()
if command -v ninja >/dev/null 2>&1; then gen=(-G Ninja); fi
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# MERIDOKA_JOBS caps the parallel compile jobs (default: one per core).
cmake --build build -j"${MERIDOKA_JOBS:-$(nproc)}"
