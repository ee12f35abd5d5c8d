#!/usr/bin/env bash
# Builds MERIDOKA a second time with a sanitizer and runs the tests under it:
#   scripts/sanitize.sh address [ctest arguments]   ASan and UBSan (build-asan/), every test
#   scripts/sanitize.sh thread  [ctest arguments]   TSan (build-tsan/), the backend's tests
# Every report is fatal and is written to <build>/sanitizer-reports/, including those of the
# programs the tests start; the stage fails when any report was written. Before the tests, the
# stage's planted fault (tests/planted/) must be reported, or the stage fails: a sanitizer that is
# not at work cannot pass the suite unseen. Suppressions, for third-party code only, are the
# sections of tests/sanitizers.supp.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stage=${1:-}
[ $# -gt 0 ] && shift
case "$stage" in
  address) dir="$here/build-asan"; planted=planted_use_after_free; expect="heap-use-after-free"
           # The slow-network page test (label slow, about 9 minutes of JavaScript pacing) runs
           # in the plain stage only.
           labels=(-LE '^slow$') ;;
  thread)  dir="$here/build-tsan"; planted=planted_race; expect="data race"
           # The backend's programs and the end-to-end tests of the real program.
           labels=(-L '^(base|runtime|store|phones|pages|risk|http|transfer|api|e2e|i18n)$') ;;
  *) echo "usage: scripts/sanitize.sh address|thread [ctest arguments]" >&2; exit 2 ;;
esac
jobs=${MERIDOKA_JOBS:-$(nproc)}

"$here/scripts/install-deps.sh"
gen=()
if command -v ninja >/dev/null 2>&1; then gen=(-G Ninja); fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERIDOKA_SANITIZE="$stage"
fi
if [ "$stage" = thread ]; then
  # The desktop's test programs are not run under this stage: only what it runs is built.
  cmake --build "$dir" -j"$jobs" --target meridoka planted_race tests_base tests_runtime tests_store \
    tests_phones tests_pages tests_risk tests_http tests_transfer tests_api tests_e2e tests_i18n
else
  cmake --build "$dir" -j"$jobs"
fi

# Each sanitizer reads the section of the one suppression file that names its own kinds.
supp="$here/tests/sanitizers.supp"
grep -E '^leak:' "$supp" > "$dir/lsan.supp" || true
grep -E '^(race|thread|mutex|signal|deadlock|called_from_lib):' "$supp" > "$dir/tsan.supp" || true
grep -E '^(alignment|bool|bounds|enum|float-cast-overflow|function|null|object-size|pointer-overflow|return|shift|signed-integer-overflow|unreachable|vla-bound|vptr):' \
  "$supp" > "$dir/ubsan.supp" || true

reports="$dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# verify_asan_link_order=0: a test preloads libfaketime into the program, ahead of the runtime.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:log_path=$reports/asan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$dir/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$dir/ubsan.supp:log_path=$reports/ubsan:log_exe_name=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$dir/tsan.supp:print_suppressions=0:log_path=$reports/tsan:log_exe_name=1"

# The planted fault first: the stage is only worth its passes when it can fail.
if "$dir/tests/planted/$planted" >/dev/null 2>&1; then
  echo "sanitize: $planted ran to its end: the $stage sanitizer is not at work" >&2
  exit 1
fi
if ! cat "$reports"/* 2>/dev/null | grep -q "$expect"; then
  echo "sanitize: $planted failed without a report of \"$expect\"" >&2
  exit 1
fi
echo "sanitize: the planted fault ($planted) was reported: the $stage stage can fail"
rm -f "$reports"/*

. "$here/scripts/test_bed.sh"

cd "$dir"
rc=0
ctest --output-on-failure -j"$jobs" "${labels[@]}" "$@" || rc=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitize: the $stage stage wrote reports:" >&2
  for f in "$reports"/*; do
    echo "== $f" >&2
    head -n 120 "$f" >&2
  done
  rc=1
fi
exit "$rc"
