#!/usr/bin/env bash
# Runs every test: the page's unit and browser tests, then the core's tests in
# the normal build (with the end-to-end tests on the real window), under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency tests
# under ThreadSanitizer. Each step's output is also kept in build/test-logs/;
# the summary at the end names the failed tests of each failed step.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   page tests and the normal build only
set -uo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

scripts/setup.sh || exit 1

jobs=$(nproc)
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
failed=()
failed_logs=()
failed_kinds=()
passed=()
step() {  # step NAME KIND COMMAND...   (KIND: how its log names failed tests)
  local name=$1 kind=$2; shift 2
  local log
  log=$logs/$(printf '%s' "$name" | tr -cs 'a-zA-Z0-9' '-' | sed 's/-$//').log
  echo "::: $name"
  local start=$SECONDS
  "$@" 2>&1 | tee "$log"
  if [ "${PIPESTATUS[0]}" = 0 ]; then passed+=("$name"); echo "::: $name passed ($((SECONDS - start)) s)"
  else
    failed+=("$name"); failed_logs+=("$log"); failed_kinds+=("$kind")
    echo "::: $name FAILED ($((SECONDS - start)) s)"
  fi
}

core() {  # core PRESET [ctest args...]
  local preset=$1; shift
  cmake --preset "$preset" -DQS_WARNINGS_AS_ERRORS=ON >/dev/null &&
    cmake --build --preset "$preset" -j"$jobs" &&
    ctest --preset "$preset" -j"$jobs" --timeout 600 "$@"
}

step "page unit tests" vitest bash -c 'cd page && npm test'
step "page browser tests" node-test bash -c 'cd page && npm run build && npm run size && npm run test:browser'
step "core (normal build)" ctest core default
if [ $quick = 0 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
  # The quoting property test runs /bin/sh, which no sanitizer sees: once is enough.
  step "core (address+undefined sanitizers)" ctest core asan -LE property
  step "core (thread sanitizer, concurrency tests)" ctest core tsan
  step "fuzzing (short, fixed time)" fuzz scripts/fuzz.sh
fi

echo
for s in "${passed[@]}"; do echo "passed: $s"; done
for i in "${!failed[@]}"; do
  echo "FAILED: ${failed[$i]} (log: ${failed_logs[$i]})"
  tests=$(scripts/failed-tests.sh "${failed_kinds[$i]}" "${failed_logs[$i]}")
  if [ -n "$tests" ]; then
    printf '%s\n' "$tests" | sed 's/^/    /'
  else
    echo "    (no failed test named: the step failed outside its tests; see the log)"
  fi
done
echo "steps: ${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} = 0 ]
