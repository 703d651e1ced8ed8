#!/usr/bin/env bash
# Opens the installer window, building it first if needed (default preset).
# Downloads come from a loopback stand-in of the object-storage host serving a
# small generated package, so no outside host is ever contacted. Without a
# display it runs under Xvfb instead, saves a screenshot once the page has
# painted, says where, and exits.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/default"
exe="$build/quorel-studio-installer"

cd "$root"
scripts/setup.sh
if [[ ! -f "$build/build.ninja" ]]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j2 --target quorel-studio-installer

work=$(mktemp -d)
cleanup() {
  [[ -n "${STORAGE_PID:-}" ]] && kill "$STORAGE_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The object-storage stand-in: a 64 MiB package sent in paced pieces so the
# progress is visible, its checksum, the extension package and the version.
mkdir -p "$work/storage"
head -c $((64 << 20)) /dev/urandom >"$work/storage/package.pkg"
head -c $((4 << 20)) /dev/urandom >"$work/storage/extension.ccx"
coproc STORAGE { exec python3 tests/support/storage_server.py "$work/storage"; }
read -r ready <&"${STORAGE[0]}"
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ports"]["good"])' "$ready")
ca=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ca"])' "$ready")
route() { echo "{\"op\":\"route\",\"path\":\"/Version+Files/$1\",\"responses\":[$2]}" >&"${STORAGE[1]}"; read -r _ <&"${STORAGE[0]}"; }
route QS_LatestVersion_OSX.pkg "{\"file\":\"$work/storage/package.pkg\",\"piece\":262144,\"delay_ms\":20}"
route QS_PKG_MD5.txt "{\"md5_of\":\"$work/storage/package.pkg\"}"
route VLD_LatestVersion_CCX.ccx "{\"file\":\"$work/storage/extension.ccx\"}"
route VLD_CCX_MD5.txt "{\"md5_of\":\"$work/storage/extension.ccx\"}"
route QS_Version_Number.txt '{"body":"v2.1.0\n"}'
export QS_TEST_STORAGE_BASE_URL="https://127.0.0.1:$port" QS_TEST_EXTRA_CA_FILE="$ca"
# A home of its own, so downloads and records stay out of yours.
mkdir -p "$work/home"
export HOME="$work/home"
echo "run.sh: object-storage stand-in at $QS_TEST_STORAGE_BASE_URL"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "$exe"
  exit 0
fi

for tool in xvfb-run xauth import; do
  command -v "$tool" >/dev/null || { echo "run.sh: no display, and $tool is missing for the Xvfb run" >&2; exit 1; }
done

shot="$build/artifacts/run-screenshot.png"
mkdir -p "$(dirname "$shot")"
# Inside Xvfb: a screen the size of the window, so the centred window fills it.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
exe=$1 shot=$2 log=$3
QS_REPORT_FIRST_PAINT=1 "$exe" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q '\[MINI-INSTALLER\] first paint' "$log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
grep -q '\[MINI-INSTALLER\] first paint' "$log" || { echo "run.sh: the page did not paint within 30 s" >&2; kill "$pid"; exit 1; }
sleep 1  # fonts and pictures settle after the first paint
import -window root "$shot"
kill "$pid"
wait "$pid" 2>/dev/null || true
INSIDE

GSETTINGS_BACKEND=memory \
  xvfb-run -a -s "-screen 0 800x600x24" bash "$work/inside.sh" "$exe" "$shot" "$work/output.txt"
echo "No display: ran the installer under Xvfb; screenshot saved to $shot"
