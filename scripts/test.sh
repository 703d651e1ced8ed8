#!/usr/bin/env bash
# Runs every test: the page's unit and browser tests, then the core's tests in
# the normal build (with the end-to-end tests on the real window), under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency tests
# under ThreadSanitizer.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   page tests and the normal build only
set -uo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

scripts/setup.sh || exit 1

jobs=$(nproc)
failed=()
passed=()
step() {  # step NAME COMMAND...
  local name=$1; shift
  echo "::: $name"
  local start=$SECONDS
  if "$@"; then passed+=("$name"); echo "::: $name passed ($((SECONDS - start)) s)"
  else failed+=("$name"); echo "::: $name FAILED ($((SECONDS - start)) s)"; fi
}

core() {  # core PRESET [ctest args...]
  local preset=$1; shift
  cmake --preset "$preset" -DQS_WARNINGS_AS_ERRORS=ON >/dev/null &&
    cmake --build --preset "$preset" -j"$jobs" &&
    ctest --preset "$preset" -j"$jobs" --timeout 600 "$@"
}

step "page unit tests" bash -c 'cd page && npm test'
step "page browser tests" bash -c 'cd page && npm run build && npm run size && npm run test:browser'
step "core (normal build)" core default
if [ $quick = 0 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
  # The quoting property test runs /bin/sh, which no sanitizer sees: once is enough.
  step "core (address+undefined sanitizers)" core asan -LE property
  step "core (thread sanitizer, concurrency tests)" core tsan
fi

echo
for s in "${passed[@]}"; do echo "passed: $s"; done
for s in "${failed[@]}"; do echo "FAILED: $s"; done
echo "steps: ${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} = 0 ]
