#!/usr/bin/env bash
# The scale benchmark: large synthetic inputs, Liechtenstein replicated COPIES times, each made
# once and kept outside the repository. For each input it reports
# - the whole job as the batch front end runs it (speed cameras off, no device), RUNS rounds
#   that take the inputs in turn: the medians of its wall time, of its processor time, of each
#   step's time (from the job's record), of the time outside the steps, of its peak memory
#   (VmHWM), of the peak extra disk its files take in the working folder and of what it read
#   from storage rather than from the page cache (bench/job_scale.py), with the memory per
#   road node line and the time per input node relative to × 700 (or to the first input);
# - the road import (median of RUNS, against four plain reads of the same file) and the node
#   table's bytes per entry from the table's own figures, once with the IDs as the input has
#   them (dense, below 2^32) and once with real-density IDs: every node ID times 17 plus
#   1.2e10, the shape of a large region's IDs (near 1.2e10, about 130 apart between road nodes).
#
#   bench/scale.sh [COPIES ...]        (default 700 2800; 9000 takes about 7 minutes to make)
#
# Cache: $GW_BENCH_CACHE_DIR (default ../cache beside the repository) holds li<COPIES>.osm.pbf
# (made by bench/replicate_extract: the objects of ../shared/tools/make-large-extract.sh, without
# its hours of awk on large COPIES), li<COPIES>-temp.osm (its road file, as the
# job's filter writes it) and li<COPIES>-realids-temp.osm (the same with the IDs changed).
# Runs: $GW_SCALE_RUNS (default 3). The jobs work in a folder under $TMPDIR (default /tmp), which
# needs room for about 3.5 times the largest input.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${GW_BENCH_CACHE_DIR:-$repo/../cache}"
osm_dir="${GW_OSM_DIR:-$repo/../shared/osm}"
runs="${GW_SCALE_RUNS:-3}"
[ $# -gt 0 ] || set -- 700 2800
mkdir -p "$cache"

cmake --preset release >/dev/null
cmake --build --preset release --target import_bench filter_extract replicate_extract real_density_ids \
  osm2glidewarden-batch >/dev/null
bench="$repo/build/release/bench/import_bench"
filter="$repo/build/release/bench/filter_extract"
replicate="$repo/build/release/bench/replicate_extract"
real_density_ids="$repo/build/release/bench/real_density_ids"
batch="$repo/build/release/shell/osm2glidewarden-batch"
source "$repo/bench/timing.sh"  # median

work="$(mktemp -d "${TMPDIR:-/tmp}/scale.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Makes `$1` once, by running the rest of the command line with a scratch name of the same
# extension added, then renaming.
make_once() {
  local out=$1 part
  shift
  [ -s "$out" ] && return
  part="$(dirname "$out")/part-$(basename "$out")"
  echo "making $out ..." >&2
  "$@" "$part"
  mv "$part" "$out"
}

extract() { "$replicate" "$osm_dir/liechtenstein-2013-08-03.osm.pbf" "$1" "$2"; }

road_file() {  # the filter's temp.osm of the extract $1, into $2
  local work
  work="$(mktemp -d)"
  (cd "$work" && "$filter" "$1" >/dev/null)
  mv "$work/temp.osm" "$2"
  rm -rf "$work"
}

# The extracts and road files, made once.
for copies in "$@"; do
  pbf="$cache/li$copies.osm.pbf"
  temp="$cache/li$copies-temp.osm"
  make_once "$pbf" extract "$copies"
  make_once "$temp" road_file "$pbf"
  make_once "$cache/li$copies-realids-temp.osm" "$real_density_ids" "$temp"
done

# The jobs: each round takes every input once, so that a slow spell of the machine falls on all.
for run in $(seq "$runs"); do
  for copies in "$@"; do
    rm -rf "$work/job" && mkdir "$work/job"
    line="$(/usr/bin/python3 "$repo/bench/job_scale.py" "$batch" "$work/job" \
      "$cache/li$copies.osm.pbf")"
    echo "job li$copies run $run: $line"
    echo "$line" >>"$work/job-$copies.txt"
  done
done
rm -rf "$work/job"

# The median of column $1 (a number) or of the step named $1 in the job lines of input $2.
job_median() {
  awk -v key="$1" '{
      if (key ~ /^[0-9]+$/) { print $key; next }
      for (i = 7; i <= NF; ++i) { split($i, pair, "="); if (pair[1] == key) print pair[2] }
    }' "$work/job-$2.txt" | median
}

source_nodes="$(osmium fileinfo -e -g data.count.nodes "$osm_dir/liechtenstein-2013-08-03.osm.pbf")"
reference=$1
for copies in "$@"; do [ "$copies" = 700 ] && reference=700; done
reference_wall="$(job_median 1 "$reference")"
jobs=()
for copies in "$@"; do
  jobs+=("$(awk -v name="li$copies.osm.pbf" -v nodes="$((source_nodes * copies))" \
    -v wall="$(job_median 1 "$copies")" -v kib="$(job_median 2 "$copies")" \
    -v disk="$(job_median 3 "$copies")" -v road="$(job_median 4 "$copies")" \
    -v outside="$(job_median 5 "$copies")" -v convert="$(job_median Convert "$copies")" \
    -v filter="$(job_median Filter "$copies")" -v import="$(job_median Import "$copies")" \
    -v zip="$(job_median Create "$copies")" -v cpu="$(job_median 6 "$copies")" \
    -v read="$(job_median read_GB "$copies")" -v ref_wall="$reference_wall" \
    -v ref_nodes="$((source_nodes * reference))" 'BEGIN {
      printf "%-18s %8.1f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.0f %6.1f %8.2f" \
        " %8.2f %7.3f\n", name, nodes / 1e6, road / 1e6, wall, cpu, convert, filter, import, zip,
        outside, kib / 1024, kib * 1024 / road, disk / 1e9, read,
        (wall / nodes) / (ref_wall / ref_nodes)
    }')")
done

summary=()
for copies in "$@"; do
  for input in "$cache/li$copies-temp.osm" "$cache/li$copies-realids-temp.osm"; do
    echo "== $(basename "$input")"
    out="$("$bench" "$input" "$runs")"
    echo "$out"
    summary+=("$(echo "$out" | awk -v name="$(basename "$input")" '
      /node lines\)/ { entries = $(NF - 2) }
      /^import \(median/ { import = $(NF - 1) }
      /^ratio import/ { ratio = $9 }
      /^peak RSS/ { rss = $3 }
      /^node table:/ { bytes = $3 }
      END { printf "%-28s %12s %10s %8s %9s %9s\n", name, entries, import, ratio, rss, bytes }')")
  done
done

echo
echo "The job (batch, speed cameras off; medians of $runs runs; times in s;" \
  "s/node: time per input node relative to li$reference)"
printf '%-18s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %6s %8s %8s %7s\n' input "nodes M" "road M" \
  wall cpu convert filter import zip outside "peak MiB" "B/road" "disk GB" "read GB" "s/node"
printf '%s\n' "${jobs[@]}"
echo
echo "The import alone and the node table"
printf '%-28s %12s %10s %8s %9s %9s\n' input "node lines" "import s" ratio "RSS MiB" "B/entry"
printf '%s\n' "${summary[@]}"
