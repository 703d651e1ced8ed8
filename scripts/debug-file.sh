#!/usr/bin/env bash
# Prints the build id of a release's executable and the path of its debug
# file, the pair a release uploads to the crash-report service.
#   scripts/debug-file.sh [BUILD_DIR]     (default: build/release)
#   scripts/debug-file.sh --file PROGRAM  (any program split the same way)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--file" ]; then
  program=${2:?usage: scripts/debug-file.sh --file PROGRAM}
else
  program=${1:-build/release}/quorel-studio-installer
fi
[ -f "$program" ] || { echo "debug-file: no program at $program (build the release preset first)" >&2; exit 1; }

if [ "$(uname -s)" = Darwin ]; then
  debug_file=$program.dSYM
  build_id=$(dwarfdump --uuid "$program" | awk 'NR == 1 { print $2 }')
else
  debug_file=$program.debug
  build_id=$(LC_ALL=C readelf -n "$program" 2>/dev/null | awk '/Build ID:/ { print $3; exit }')
  # The debug file must be the one this executable names.
  debug_id=$(LC_ALL=C readelf -n "$debug_file" 2>/dev/null | awk '/Build ID:/ { print $3; exit }')
  [ -z "$build_id" ] || [ "$build_id" = "$debug_id" ] ||
    { echo "debug-file: $debug_file belongs to another build ($debug_id)" >&2; exit 1; }
fi
[ -n "$build_id" ] || { echo "debug-file: $program has no build id" >&2; exit 1; }
[ -e "$debug_file" ] || { echo "debug-file: no debug file at $debug_file" >&2; exit 1; }
echo "build id:   $build_id"
echo "debug file: $(cd "$(dirname "$debug_file")" && pwd)/$(basename "$debug_file")"
