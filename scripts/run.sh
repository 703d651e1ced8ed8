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
# refusing it, and without a display ends with a line saying whether it did
# (exit status 0 when it refused as intended). The stand-in of the storage
# host alone, for running a build by hand: scripts/storage-standin.sh.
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
source scripts/storage-standin.sh
scripts/setup.sh
if [[ ! -f "$build/build.ninja" ]]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j"$(nproc)" --target quorel-studio-installer

work=$(mktemp -d)
cleanup() {
  stop_storage_standin
  rm -rf "$work"
}
trap cleanup EXIT

# The object-storage stand-in (scripts/storage-standin.sh): the demo package,
# its checksum, the extension package and the version.
start_storage_standin "$work/storage" "${signing[@]}"

# A home and a system root of their own, so downloads, records and the
# installed product stay out of yours; the macOS tools are our stand-ins at
# their absolute paths under that root (never found on PATH), with Adobe's
# plug-in agent in place. Both are temporary: removed when run.sh ends.
mkdir -p "$work/home" "$work/root"
export HOME="$work/home" QS_SYSTEM_ROOT="$work/root"
export QS_STANDIN_OPEN_LOG="$work/opened.txt"
standins/install-macos-tools "$work/root"
standins/install-upia-agent "$work/root" >/dev/null
echo "run.sh: object-storage stand-in at $QS_TEST_STORAGE_BASE_URL; temporary system root $QS_SYSTEM_ROOT (removed when run.sh ends)"

# What the run left behind, for the user to see. It runs before the exit
# trap removes the temporary folders, so it names paths as the product sees
# them (under the system root), never the temporary folder itself.
report() {
  local files
  files=$(cd "$work/root" && find . \( -path ./Library/Application\ Support/Adobe -o -path ./usr \) -prune -o -type f -print |
    sed 's|^\./|  /|' | sort)
  if [[ -n "$files" ]]; then
    echo "run.sh: installed under the system root (paths as on the Mac; the files are removed with it):"
    echo "$files"
  else
    echo "run.sh: nothing was installed under the system root"
  fi
  [[ -f "$work/home/Library/Application Support/Quorel/Quorel Studio/questionnaire.json" ]] &&
    echo "run.sh: questionnaire record: $(cat "$work/home/Library/Application Support/Quorel/Quorel Studio/questionnaire.json")"
  local agent="$work/root/Library/Application Support/Adobe/Extensions/installed.txt"
  [[ -f "$agent" ]] && echo "run.sh: Premiere Pro extensions the agent lists: $(cut -f1 "$agent" | paste -sd, -)"
  if [[ -f "$work/opened.txt" ]]; then
    local opened
    opened=$(tr '\t' ' ' <"$work/opened.txt")
    echo "run.sh: opened: ${opened//"$work/root"/}"
  fi
  return 0
}

# Whether the build must refuse the package: it checks the signer's team
# unless built with an empty one.
team=$(sed -n 's/^QS_PACKAGE_TEAM_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
refusal_expected=0
case "${signing[*]}" in
  --unsigned) package="the unsigned demo package"; [[ -z "$team" ]] || refusal_expected=1 ;;
  --signed-by*) package="the demo package signed by team ${signing[1]}"
    [[ -z "$team" || "${signing[1]}" == "$team" ]] || refusal_expected=1 ;;
  *) package="the demo package" ;;
esac

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "$exe" || true
  report
  ((refusal_expected == 0)) || echo "run.sh: the installing page should have refused $package"
  exit 0
fi

for tool in xvfb-run xauth import node WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "run.sh: no display, and $tool is missing for the Xvfb run" >&2; exit 1; }
done

# Without a display: the whole wizard, walked through automatically in the
# real window under Xvfb, with a screenshot of every page. The walkthrough
# exits 1 when it stops early; when the installing page shows an error it
# says so ("stopped on the installing page: the installation failed: ...").
shots="$build/artifacts/run"
rm -rf "$shots"
set +e
GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1280x800x24" \
  node scripts/walkthrough.mjs "$exe" "$shots" 2>&1 | tee "$work/walk.txt"
status=${PIPESTATUS[0]}
set -e
echo "run.sh: no display, so the wizard was walked through under Xvfb; screenshots of every page in $shots"
report

if ((refusal_expected == 0)); then
  if ((status == 0)); then
    echo "run.sh: the installer installed $package"
  else
    echo "run.sh: the walkthrough failed (exit status $status); its message is above" >&2
  fi
  exit "$status"
fi
# A refusal is the intended end: the installing page shows the signature
# refusal. Anything else (installed, or stopped elsewhere) is a failure.
refusal=$(sed -n 's/^walkthrough: stopped on the installing page: the installation failed: //p' "$work/walk.txt" |
  grep -i 'signature' | head -n 1 || true)
if ((status != 0)) && [[ -n "$refusal" ]]; then
  echo "run.sh: as intended, the installer refused $package: $refusal"
  exit 0
fi
if ((status == 0)); then
  echo "run.sh: the installer installed $package; it should have refused it" >&2
  exit 1
fi
echo "run.sh: the walkthrough failed (exit status $status) without the signature refusal expected for $package; its message is above" >&2
exit "$status"
