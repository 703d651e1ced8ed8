#!/usr/bin/env bash
# Download benchmark: our engine against `curl -o f && sync f` for a 1 GiB
# package over loopback HTTPS from nginx, and the MD5 of a cached 1 GiB file
# against `openssl dgst -md5`. Needs nginx, curl, openssl, python3 and about
# 3 GiB free under the work folder; GNU time (/usr/bin/time) measures.
# Then a flaky line: the storage stand-in resets every answer after 32 MiB
# of a 256 MiB package (one connection), and after 3 MiB of each span (four
# connections); the engine must finish by itself.
# And a per-connection limited line (nginx limit_rate 8 MiB/s, 256 MiB):
# ours (4 connections) against aria2c -x4 -s4 and curl, each with a sync of
# its file after it, as ours flushes before it calls a download complete.
# On the limited and the clean line the installer itself also runs, in its
# window under Xvfb as a user starts it, and its process's CPU while the
# package downloads is set beside the references: what a user pays, the
# window's own work included.
#   bench/download/run.sh [PAIRS] [clean|flaky|limited]   (default 5 pairs, all)
# QS_BENCH_DIR chooses the work folder (default /tmp/qs-download-bench);
# QS_BENCH_PROFILE=FILE records the installer process with perf while it
# downloads on the limited line (perf report -i FILE).
set -euo pipefail
cd "$(dirname "$0")/../.."
pairs=${1:-5}
only=${2:+--only $2}
work=${QS_BENCH_DIR:-/tmp/qs-download-bench}
build=build/bench

# The reference programs live here, not in CI's setup.
missing=()
command -v nginx >/dev/null || missing+=(nginx-light)
command -v aria2c >/dev/null || missing+=(aria2)
command -v Xvfb >/dev/null || missing+=(xvfb)
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$work"
free_kib=$(df -Pk "$work" | awk 'NR==2 {print $4}')
if [ "$free_kib" -lt $((3 * 1024 * 1024)) ]; then
  echo "bench: need 3 GiB free under $work, have $((free_kib / 1024)) MiB" >&2
  exit 1
fi

echo "bench: building the driver (Release)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQS_BUILD_SHELL=OFF -DQS_BUILD_TESTS=OFF \
  -DQS_TEST_BUILD=ON >/dev/null
cmake --build "$build" --target download_bench_driver -j2 >/dev/null
echo "bench: building the installer (Release, test build: its storage and CA can be pointed at the bench's)"
window=build/bench-window
cmake -S . -B "$window" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQS_BUILD_TESTS=OFF -DQS_TEST_BUILD=ON >/dev/null
cmake --build "$window" --target quorel-studio-installer -j"$(nproc)" >/dev/null

exec python3 bench/download/bench.py --driver "$build/bench/download/download_bench_driver" \
  --installer "$window/quorel-studio-installer" --work "$work" --pairs "$pairs" $only
