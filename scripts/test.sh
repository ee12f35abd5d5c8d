#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (window tests under a private Xvfb), then
# the sanitizer stages: the whole suite again under ASan and UBSan, and the backend's tests under
# TSan (scripts/sanitize.sh). MERIDOKA_STAGES picks the stages (default "plain address thread");
# extra arguments go to ctest in each stage.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stages=${MERIDOKA_STAGES:-plain address thread}
"$here/scripts/install-deps.sh"

for stage in $stages; do
  case "$stage" in
    plain|address|thread) ;;
    *) echo "test.sh: unknown stage $stage (plain, address or thread)" >&2; exit 2 ;;
  esac
done

for stage in $stages; do
  start=$(date +%s)
  echo "test.sh: stage $stage"
  if [ "$stage" = plain ]; then
    "$here/scripts/build.sh"
    (
      . "$here/scripts/test_bed.sh"
      cd "$here/build"
      ctest --output-on-failure -j"${MERIDOKA_JOBS:-$(nproc)}" "$@"
    )
  else
    "$here/scripts/sanitize.sh" "$stage" "$@"
  fi
  echo "test.sh: stage $stage passed in $(( $(date +%s) - start )) s"
done
