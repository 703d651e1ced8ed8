#!/usr/bin/env bash
# Installs whatever a fresh Debian 12 machine lacks to build, run and test the
# installer. Safe to run again: it only installs what is missing. Only the
# missing Debian packages need the superuser; it asks for it (through sudo)
# only then, and says why.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev zlib1g-dev
  libarchive-dev libarchive-tools libxml2-dev  # installer packages: the core's reader, the stand-ins' bsdtar
  libgtest-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth
  chromium python3 ca-certificates imagemagick
  xdotool
  tinyproxy-bin
  util-linux e2fsprogs  # setpriv, unshare and chattr for the permission tests
  zsh dash              # shells the privileged command line is run under
  clang libclang-rt-14-dev llvm-14  # the fuzz build: clang 14, its libFuzzer and sanitizer runtimes, llvm-symbolizer
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# run COMMAND...: runs it, its output shown and kept in $log for the cause.
run() {
  "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# apt's own words for why it failed, made one line of cause and one of what
# to do.
apt_failed() {  # apt_failed WHAT
  local cause todo="then run scripts/setup.sh again" unknown
  unknown=$(sed -n 's/^E: Unable to locate package //p' "$log" | paste -sd' ' -)
  if [ -n "$unknown" ]; then
    cause="apt knows no package named $unknown"
    todo="check that the apt sources are Debian 12 (bookworm) with main, $todo"
  elif grep -qE "^E: (Failed to fetch|Some index files failed)|Could not resolve|Temporary failure resolving|Unable to connect|Could not connect" "$log"; then
    cause="the Debian package archive could not be reached"
    todo="check the network and the apt sources (/etc/apt/sources.list*), $todo"
  elif grep -qE "^E: (Could not open lock file|Could not get lock|Unable to acquire|Unable to lock)" "$log"; then
    cause="apt could not take its lock (another apt or dpkg is running, or this is not the superuser)"
    todo="wait for the other apt or dpkg to finish (or run this as the superuser), $todo"
  else
    cause=$(grep '^E: ' "$log" | tail -n 1 | sed 's/^E: //' || true)
    cause=${cause:-its message is above}
    todo="see the message above, $todo"
  fi
  echo "setup: $1 failed: $cause." >&2
  echo "setup: $todo." >&2
  exit 1
}

if ((${#missing[@]})); then
  echo "setup: missing Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: installing them needs the superuser, and there is no sudo here. As the superuser, run" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "setup: then run scripts/setup.sh again." >&2
      exit 1
    fi
    echo "setup: installing them needs the superuser: asking sudo (for apt-get update and apt-get install only)"
    sudo_cmd=(sudo)
  fi
  # Bounded retries and timeouts: an unreachable archive fails in seconds.
  apt_opts=(-q -o Acquire::Retries=1 -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20)
  echo "setup: updating the Debian package lists (apt-get update)"
  run "${sudo_cmd[@]}" apt-get update "${apt_opts[@]}" --error-on=any || apt_failed "apt-get update"
  echo "setup: installing ${#missing[@]} Debian packages (apt-get install)"
  run "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install "${apt_opts[@]}" -y --no-install-recommends "${missing[@]}" || apt_failed "apt-get install"
fi

# npm packages, exactly as each lock file names them; reinstalled only when
# the lock file changed: the page's, and the crash tests' envelope checker.
# One retry with short pauses and a bounded wait per request, so an
# unreachable registry fails in seconds instead of minutes.
npm_opts=(--no-audit --no-fund --loglevel=error
  --fetch-retries=1 --fetch-retry-mintimeout=1000 --fetch-retry-maxtimeout=3000 --fetch-timeout=30000)
for dir in page tests/crash/envelope-check; do
  stamp=$dir/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "setup: installing the npm packages of $dir (npm ci)"
    if ! (cd "$dir" && run npm ci "${npm_opts[@]}"); then
      if grep -qE "ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|network" "$log"; then
        echo "setup: npm ci in $dir failed: the npm registry could not be reached." >&2
        echo "setup: check the network (and npm's registry and proxy settings: npm config get registry), then run scripts/setup.sh again." >&2
      else
        echo "setup: npm ci in $dir failed (npm's message is above); fix that, then run scripts/setup.sh again." >&2
      fi
      exit 1
    fi
    cp "$dir/package-lock.json" "$stamp"
  fi
done
echo "setup: ready"
