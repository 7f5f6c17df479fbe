#!/usr/bin/env bash
# Times the extract download (DownloadExtract with the Qt window back end, offscreen) against
# `curl -o` on the same loopback server, for one large file: once as a plain file and once with
# a published ".md5" beside it, so that the download also hashes and checks it. Then, with the
# server naming the file's version (a strong ETag): a second run over an unchanged download
# (no body may be sent), and a transfer reset at half of the file followed by the run that
# resumes it, beside a full run; the stand-in's request log shows what each run was sent.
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

rm -f "$cache/requests.log"
/usr/bin/python3 tests/acquire/extract_server.py --root "$cache/files" --log "$cache/requests.log" \
  >"$cache/server.out" &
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

# ---- an unchanged second run, and a resume from half of the file ----
url="http://127.0.0.1:$port/files/plain.osm.pbf"
size=$(stat -c %s "$data")
half=$((size / 2))
state() { curl -s -f -o /dev/null "http://127.0.0.1:$port/_state/files/plain.osm.pbf?$1"; }
# Runs the download into $cache/out/, prints "<seconds> <decision>"; the exit code is kept.
timed_run() {
  local start end decision code=0
  start=$(date +%s.%N)
  decision=$("$program" "$url" "$cache/out/" 2>/dev/null) || code=$?
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v d="$decision" 'BEGIN { printf "%.3f %s\n", b - a, d }'
  return $code
}
# The GET requests of the file since the log was cleared: status, Range, bytes sent.
gets() { awk -F'\t' '$1 == "GET" && $2 ~ /plain.osm.pbf$/ { print "    GET " $3 ", Range " $4 ", sent " $7 " bytes" }' "$cache/requests.log"; }

state "etag=strong"
: >"$cache/requests.log"
full=$(timed_run)
echo "full run:      ${full%% *} s (${full#* })"; gets
: >"$cache/requests.log"
again=$(timed_run)
echo "second run:    ${again%% *} s (${again#* })"; gets
[ -z "$(gets)" ] || { echo "the unchanged second run fetched the body" >&2; exit 1; }

rm -f "$cache"/out/*
state "etag=strong&once=reset:$half"
: >"$cache/requests.log"
broken=$(timed_run) && { echo "the transfer was not broken" >&2; exit 1; }
echo "broken run:    ${broken%% *} s (reset after $half of $size bytes; $(stat -c %s "$cache/out/plain.osm.pbf.part") kept)"; gets
: >"$cache/requests.log"
resumed=$(timed_run)
echo "resumed run:   ${resumed%% *} s (${resumed#* })"; gets
cmp -s "$data" "$cache/out/plain.osm.pbf" || { echo "the resumed file differs" >&2; exit 1; }
awk -v f="${full%% *}" -v s="${again%% *}" -v r="${resumed%% *}" -v mb="$megabytes" 'BEGIN {
  printf "%d MB: full run %.3f s, unchanged second run %.3f s, resume from half %.3f s (%.2f of the full run)\n",
         mb, f, s, r, r / f }'
