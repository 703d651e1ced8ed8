#!/usr/bin/env bash
# Serves the demo package from the loopback stand-in of the object-storage
# host (tests/support/storage_server.py), for running a test build by hand.
#
#   scripts/storage-standin.sh [--unsigned | --signed-by TEAM]
#
# It prints the line that points a test build at it
# (QS_TEST_STORAGE_BASE_URL and QS_TEST_EXTRA_CA_FILE) and serves until it is
# stopped (Ctrl-C, or kill); its folder (certificates, package) is temporary
# and removed then. The demo package is about 64 MiB, sent in paced pieces so
# the progress is visible, signed by the team test builds expect
# (QUORELDEMO) unless --unsigned or --signed-by another team.
#
# scripts/run.sh sources this file for start_storage_standin.

standin_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# start_storage_standin FOLDER [--unsigned | --signed-by TEAM]
# Makes the demo package, the extension package, their checksums and the
# version under FOLDER, starts the stand-in serving them (STORAGE_PID), and
# exports QS_TEST_STORAGE_BASE_URL and QS_TEST_EXTRA_CA_FILE.
start_storage_standin() {
  local folder=$1; shift
  mkdir -p "$folder"
  "$standin_root/standins/make-demo-package" "$folder/package.pkg" --pad-to $((64 << 20)) "$@"
  head -c $((4 << 20)) /dev/urandom >"$folder/extension.ccx"
  coproc STORAGE { exec python3 "$standin_root/tests/support/storage_server.py" "$folder"; }
  local ready port ca
  read -r ready <&"${STORAGE[0]}"
  port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ports"]["good"])' "$ready")
  ca=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ca"])' "$ready")
  storage_route QS_LatestVersion_OSX.pkg "{\"file\":\"$folder/package.pkg\",\"piece\":262144,\"delay_ms\":20}"
  storage_route QS_PKG_MD5.txt "{\"md5_of\":\"$folder/package.pkg\"}"
  storage_route VLD_LatestVersion_CCX.ccx "{\"file\":\"$folder/extension.ccx\"}"
  storage_route VLD_CCX_MD5.txt "{\"md5_of\":\"$folder/extension.ccx\"}"
  storage_route QS_Version_Number.txt '{"body":"v2.1.0\n"}'
  export QS_TEST_STORAGE_BASE_URL="https://127.0.0.1:$port" QS_TEST_EXTRA_CA_FILE="$ca"
}

storage_route() {  # storage_route OBJECT DIRECTIVE
  echo "{\"op\":\"route\",\"path\":\"/Version+Files/$1\",\"responses\":[$2]}" >&"${STORAGE[1]}"
  local answer
  read -r answer <&"${STORAGE[0]}"
}

stop_storage_standin() {
  [[ -z "${STORAGE_PID:-}" ]] || kill "$STORAGE_PID" 2>/dev/null || true
}

# The rest runs only when this file is run, not sourced.
[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

set -euo pipefail
usage="usage: scripts/storage-standin.sh [--unsigned | --signed-by TEAM]"
signing=()
case "${1:-}" in
  -h | --help) sed -n '2,/^$/s/^# \{0,1\}//p' "$0"; exit 0 ;;
  --unsigned) signing=(--unsigned) ;;
  --signed-by) [[ -n "${2:-}" ]] || { echo "$usage" >&2; exit 2; }; signing=(--signed-by "$2"); shift ;;
  "") ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
(($# <= 1)) || { echo "$usage" >&2; exit 2; }

work=$(mktemp -d)
trap 'stop_storage_standin; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_storage_standin "$work" "${signing[@]}"
echo "storage-standin: serving the demo package at $QS_TEST_STORAGE_BASE_URL; point a test build at it with"
echo "  export QS_TEST_STORAGE_BASE_URL=$QS_TEST_STORAGE_BASE_URL QS_TEST_EXTRA_CA_FILE=$QS_TEST_EXTRA_CA_FILE"
echo "storage-standin: its files are in $work, removed when it stops (Ctrl-C, or kill $$)"
wait "$STORAGE_PID"
