#!/usr/bin/env bash
# Opens the installer window, building it first if needed (default preset).
# Downloads come from a loopback stand-in of the object-storage host serving a
# demo package, the macOS tools are our stand-ins (standins/) and the product
# installs under a temporary system root, so no outside host and no system
# folder is ever touched. Without a display it walks through the whole wizard
# under Xvfb instead, saves a screenshot of every page, and says where they
# are and what was installed.
#
#   scripts/run.sh [--unsigned | --signed-by TEAM]
#
# The demo package is signed by the demo team the default build expects
# (QUORELDEMO); --unsigned or --signed-by another team shows the installer
# refusing it.
set -euo pipefail

signing=()
case "${1:-}" in
  --unsigned) signing=(--unsigned) ;;
  --signed-by) signing=(--signed-by "${2:?--signed-by needs a team identifier}") ;;
  "") ;;
  *) echo "usage: scripts/run.sh [--unsigned | --signed-by TEAM]" >&2; exit 2 ;;
esac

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

# The object-storage stand-in: a demo package of about 64 MiB sent in paced
# pieces so the progress is visible, its checksum, the extension package and
# the version.
mkdir -p "$work/storage"
standins/make-demo-package "$work/storage/package.pkg" --pad-to $((64 << 20)) "${signing[@]}"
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

# A home and a system root of their own, so downloads, records and the
# installed product stay out of yours; the macOS tools are our stand-ins at
# their absolute paths under that root (never found on PATH), with Adobe's
# plug-in agent in place.
mkdir -p "$work/home" "$work/root"
export HOME="$work/home" QS_SYSTEM_ROOT="$work/root"
export QS_STANDIN_OPEN_LOG="$work/opened.txt"
standins/install-macos-tools "$work/root"
standins/install-upia-agent "$work/root" >/dev/null
echo "run.sh: object-storage stand-in at $QS_TEST_STORAGE_BASE_URL, system root $QS_SYSTEM_ROOT"

# What the run left behind, for the user to see.
report() {
  echo "run.sh: installed under the system root $QS_SYSTEM_ROOT:"
  (cd "$work/root" && find . \( -path ./Library/Application\ Support/Adobe -o -path ./usr \) -prune -o -type f -print |
    sed 's|^\./|  /|' | sort)
  [[ -f "$work/home/Library/Application Support/Quorel/Quorel Studio/questionnaire.json" ]] &&
    echo "run.sh: questionnaire record: $(cat "$work/home/Library/Application Support/Quorel/Quorel Studio/questionnaire.json")"
  local agent="$work/root/Library/Application Support/Adobe/Extensions/installed.txt"
  [[ -f "$agent" ]] && echo "run.sh: Premiere Pro extensions the agent lists: $(cut -f1 "$agent" | paste -sd, -)"
  [[ -f "$work/opened.txt" ]] && echo "run.sh: opened: $(tr '\t' ' ' <"$work/opened.txt")"
  return 0
}

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "$exe" || true
  report
  exit 0
fi

for tool in xvfb-run xauth import node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "run.sh: no display, and $tool is missing for the Xvfb run" >&2; exit 1; }
done

# Without a display: the whole wizard, walked through automatically in the
# real window under Xvfb, with a screenshot of every page.
shots="$build/artifacts/run"
rm -rf "$shots"
GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1280x800x24" \
  node scripts/walkthrough.mjs "$exe" "$shots" | tee "$work/walk.txt"
status=${PIPESTATUS[0]}
echo "run.sh: no display, so the wizard was walked through under Xvfb; screenshots of every page in $shots"
report
exit "$status"
