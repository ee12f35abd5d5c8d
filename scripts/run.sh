#!/usr/bin/env bash
# Installs what is missing, builds, and starts MERIDOKA: the window where a display is present,
# else the console entry that serves phones without a screen.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
if [ -n "${DISPLAY:-}" ]; then
  exec "$here/build/bin/meridoka" "$@"
fi
exec "$here/build/bin/meridoka" --console "$@"
