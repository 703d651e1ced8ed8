#!/usr/bin/env bash
# Download benchmark: our engine against `curl -o f && sync f` for a 1 GiB
# package over loopback HTTPS from nginx, and the MD5 of a cached 1 GiB file
# against `openssl dgst -md5`. Needs nginx, curl, openssl, python3 and about
# 3 GiB free under the work folder; GNU time (/usr/bin/time) measures.
# Then a flaky line: the storage stand-in resets every answer after 32 MiB
# of a 256 MiB package (one connection), and after 3 MiB of each span (four
# connections); the engine must finish by itself.
# And a per-connection limited line (nginx limit_rate 8 MiB/s, 256 MiB):
# ours (4 connections) against aria2c -x4 -s4 and curl.
#   bench/download/run.sh [PAIRS] [clean|flaky|limited]   (default 5 pairs, all)
# QS_BENCH_DIR chooses the work folder (default /tmp/qs-download-bench).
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

exec python3 bench/download/bench.py --driver "$build/bench/download/download_bench_driver" \
  --work "$work" --pairs "$pairs" $only
