#!/usr/bin/env bash
# Times the extract download (DownloadExtract with the Qt window back end, offscreen) against
# `curl -o` on the same loopback server, for one large file: once as a plain file and once with
# a published ".md5" beside it, so that the download also hashes and checks it.
#
# Usage: bench/download.sh [MEGABYTES (default 500)] [ROUNDS (default 3)]
# The file is kept in $GW_BENCH_CACHE (default /tmp/osm2gw-bench) for later runs. Prints each
# round's seconds, the medians and the ratio curl / ours (1.0: as fast as curl).
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes=${1:-500}
rounds=${2:-3}
cache=${GW_BENCH_CACHE:-/tmp/osm2gw-bench}
command -v curl >/dev/null || { echo "the yardstick is the curl program: apt-get install curl" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release --target download_bench >/dev/null
program=$PWD/build/release/bench/download_bench

mkdir -p "$cache/files" "$cache/out"
data=$cache/files/plain.osm.pbf
if [ "$(stat -c %s "$data" 2>/dev/null || echo 0)" -ne $((megabytes * 1000000)) ]; then
  head -c $((megabytes * 1000000)) /dev/urandom >"$data"
fi
ln -f "$data" "$cache/files/checked.osm.pbf"
(cd "$cache/files" && md5sum checked.osm.pbf >checked.osm.pbf.md5)

/usr/bin/python3 tests/acquire/extract_server.py --root "$cache/files" >"$cache/server.out" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$cache"/out/*' EXIT
for _ in $(seq 50); do grep -q PORT "$cache/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/ {print $2}' "$cache/server.out")

seconds() {  # runs a command, prints its wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

export QT_QPA_PLATFORM=offscreen
for name in plain checked; do
  url="http://127.0.0.1:$port/files/$name.osm.pbf"
  curl_times=() our_times=()
  for round in $(seq "$rounds"); do
    curl_times+=("$(seconds curl -s -f -o "$cache/out/curl.pbf" "$url")")
    our_times+=("$(seconds "$program" "$url" "$cache/out/")")
    echo "$name round $round: curl -o ${curl_times[-1]} s, DownloadExtract ${our_times[-1]} s"
    rm -f "$cache"/out/*
  done
  curl_median=$(printf '%s\n' "${curl_times[@]}" | median)
  our_median=$(printf '%s\n' "${our_times[@]}" | median)
  awk -v n="$name" -v c="$curl_median" -v o="$our_median" -v mb="$megabytes" 'BEGIN {
    printf "%s, %d MB: curl -o %.3f s (%.0f MB/s), DownloadExtract %.3f s (%.0f MB/s), ratio curl/ours %.2f\n",
           n, mb, c, mb / c, o, mb / o, c / o }'
done
