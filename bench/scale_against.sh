#!/usr/bin/env bash
# The whole job on a large input with this build beside another build of the program (an
# earlier commit, in a clone of its own), in turn, RUNS rounds, as bench/scale.sh runs it
# (batch, speed cameras off, measured by bench/job_scale.py). Prints each run and the medians of
# each build's wall time, processor time, step times, peak memory and peak extra disk, and the
# median ratio of the wall times (this build / the other).
#
#   bench/scale_against.sh OTHER_REPOSITORY [COPIES] [RUNS]     (default 9000 and 3)
#
# The input is ../cache/li<COPIES>.osm.pbf beside this repository, as bench/scale.sh makes it.
# Both builds are made here (release preset). The jobs work in a folder under $TMPDIR (default
# /tmp), which needs room for about 3.5 times the input.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
other="$(cd "$1" && pwd)"
copies="${2:-9000}"
runs="${3:-3}"
input="${GW_BENCH_CACHE_DIR:-$repo/../cache}/li$copies.osm.pbf"
[ -s "$input" ] || { echo "no input: $input (bench/scale.sh $copies makes it)" >&2; exit 2; }
source "$repo/bench/timing.sh"  # median

for tree in "$repo" "$other"; do
  (cd "$tree" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target osm2glidewarden-batch >/dev/null)
done
work="$(mktemp -d "${TMPDIR:-/tmp}/scale-against.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for run in $(seq "$runs"); do
  for build in this other; do
    tree="$repo"
    [ "$build" = other ] && tree="$other"
    rm -rf "$work/job" && mkdir "$work/job"
    line="$(/usr/bin/python3 "$repo/bench/job_scale.py" \
      "$tree/build/release/shell/osm2glidewarden-batch" "$work/job" "$input")"
    echo "$build run $run: $line"
    echo "$line" >>"$work/$build.txt"
  done
done
rm -rf "$work/job"

# The median of column $1 (a number) or of the field named $1 in the lines of build $2.
field_median() {
  awk -v key="$1" '{
      if (key ~ /^[0-9]+$/) { print $key; next }
      for (i = 7; i <= NF; ++i) { split($i, pair, "="); if (pair[1] == key) print pair[2] }
    }' "$work/$2.txt" | median
}

echo
echo "li$copies.osm.pbf, medians of $runs runs (times in s)"
printf '%-6s %8s %8s %8s %8s %8s %8s %9s %9s\n' build wall cpu convert filter import zip \
  "peak MiB" "disk GB"
for build in this other; do
  awk -v build="$build" -v wall="$(field_median 1 "$build")" -v cpu="$(field_median 6 "$build")" \
    -v convert="$(field_median Convert "$build")" -v filter="$(field_median Filter "$build")" \
    -v import="$(field_median Import "$build")" -v zip="$(field_median Create "$build")" \
    -v kib="$(field_median 2 "$build")" -v disk="$(field_median 3 "$build")" 'BEGIN {
      printf "%-6s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9.0f %9.2f\n", build, wall, cpu,
        convert, filter, import, zip, kib / 1024, disk / 1e9
    }'
done
paste <(awk '{ print $1 }' "$work/this.txt") <(awk '{ print $1 }' "$work/other.txt") |
  awk '{ print $1 / $2 }' | median | awk '{ printf "ratio of the wall times (this / other), median of the runs: %.3f\n", $1 }'
