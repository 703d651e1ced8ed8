#!/usr/bin/env bash
# Download benchmark: our engine against `curl -o f && sync f` for a 1 GiB
# package over loopback HTTPS from nginx, and the MD5 of a cached 1 GiB file
# against `openssl dgst -md5`. Needs nginx, curl, openssl, python3 and about
# 3 GiB free under the work folder; GNU time (/usr/bin/time) measures.
#   bench/download/run.sh [PAIRS]        (default 5 pairs)
# QS_BENCH_DIR chooses the work folder (default /tmp/qs-download-bench).
set -euo pipefail
cd "$(dirname "$0")/../.."
pairs=${1:-5}
work=${QS_BENCH_DIR:-/tmp/qs-download-bench}
build=build/bench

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
  --work "$work" --pairs "$pairs"
