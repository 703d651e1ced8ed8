#!/usr/bin/env bash
# Fuzzes every parser of outside input for a fixed time: builds the fuzz
# preset (clang, libFuzzer, address and undefined-behaviour sanitizers), then
# runs each target of fuzz/ on a copy of its seed corpus fuzz/corpus/NAME in
# build/fuzz/work/NAME (the tree's corpora are never rewritten), as many at
# once as there are cores. Fails on any crash, leak, timeout or sanitizer
# report, naming the target and the input that did it.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
# Default: 30 s a target, shortened so that the runs, as many at once as
# there are cores, take at most 150 s in all, and less after a slow build, so
# that build and runs stay within 270 s (at least 5 s a target): 30 s on 8
# cores or more; on 2 cores 16 s after a cached build, 10 s after a fresh one.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ -n "${1:-}" ] && ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing; scripts/setup.sh installs it" >&2
  exit 1
fi
jobs=$(nproc)
targets=()
for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
for name in "${targets[@]}"; do
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz: no seed corpus fuzz/corpus/$name" >&2; exit 1; }
done

echo "fuzz: building the fuzz preset"
built=$SECONDS
cmake --preset fuzz -DQS_WARNINGS_AS_ERRORS=ON >/dev/null && cmake --build --preset fuzz -j"$jobs" || exit 1
built=$((SECONDS - built))

rounds=$(((${#targets[@]} + jobs - 1) / jobs))
budget=$((270 - built))
((budget > 150)) && budget=150
default=$((budget / rounds))
((default > 30)) && default=30
((default < 5)) && default=5
seconds=${1:-$default}

work=$PWD/build/fuzz/work
bin=$PWD/build/fuzz/fuzz/bin
rm -rf "$work"
mkdir -p "$work"
# The targets that read files write them under TMPDIR: on a memory file
# system when there is one, which makes them several times faster.
scratch_root=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_root=/dev/shm
scratch=$(mktemp -d "$scratch_root/qs-fuzz.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# run_target NAME: one libFuzzer run in work/NAME; its exit status in work/NAME/status.
run_target() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$scratch/$name"
  cp -R "fuzz/corpus/$name/." "$dir/corpus/"
  (cd "$dir" && TMPDIR="$scratch/$name" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/" corpus >"$dir/log" 2>&1)
  echo $? >"$dir/status"
  echo "fuzz: $name done"
}
export -f run_target
export work bin scratch seconds

echo "fuzz: built in $built s; ${#targets[@]} targets, $seconds s each, $jobs at once"
start=$SECONDS
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}

# report_of DIR: the first sanitizer or libFuzzer report in its log (a
# sanitizer that reported without stopping the run still fails it).
report_of() { grep -m 1 -E '^SUMMARY: |runtime error: |ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' "$1/log"; }
# artifact_of DIR: the input libFuzzer saved when it stopped.
artifact_of() {
  find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) |
    head -n 1
}

failed=()
printf '\n%-22s %10s %8s  %s\n' target exec/s inputs result
for name in "${targets[@]}"; do
  dir=$work/$name
  status=$(cat "$dir/status" 2>/dev/null || echo missing)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)
  inputs=$(find "$dir/corpus" -type f | wc -l)
  result=ok
  if [ "$status" != 0 ] || [ -n "$(report_of "$dir")$(artifact_of "$dir")" ]; then
    result="FAILED (exit status $status)"
    failed+=("$name")
  fi
  printf '%-22s %10s %8s  %s\n' "$name" "${rate:-?}" "$inputs" "$result"
done
for name in "${failed[@]}"; do
  dir=$work/$name
  report=$(report_of "$dir")
  artifact=$(artifact_of "$dir")
  echo
  echo "FAILED fuzz target $name: ${report:-see the log}"
  echo "  input: ${artifact:-none written}"
  echo "  log:   $dir/log"
  [ -z "$artifact" ] || echo "  again: $bin/$name $artifact"
done
echo "fuzz: $((SECONDS - start)) s of fuzzing; ${#failed[@]} of ${#targets[@]} targets failed"
[ ${#failed[@]} = 0 ]
