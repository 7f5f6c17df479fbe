#!/usr/bin/env bash
# The scale benchmark: large synthetic inputs, Liechtenstein replicated COPIES times, each made
# once and kept outside the repository. For each input it reports the road import (median of
# RUNS, against four plain reads of the same file) and the node table's bytes per entry from
# the table's own figures, once with the IDs as the input has them (dense, below 2^32) and once
# with real-density IDs: every node ID times 17 plus 1.2e10, the shape of a large region's IDs
# (near 1.2e10, about 130 apart between road nodes).
#
#   bench/scale.sh [COPIES ...]        (default 700; 9000 takes about 45 minutes to make)
#
# Cache: $GW_BENCH_CACHE_DIR (default ../cache beside the repository) holds li<COPIES>.osm.pbf
# (made by ../shared/tools/make-large-extract.sh), li<COPIES>-temp.osm (its road file, as the
# job's filter writes it) and li<COPIES>-realids-temp.osm (the same with the IDs changed).
# Runs: $GW_SCALE_RUNS (default 3).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${GW_BENCH_CACHE_DIR:-$repo/../cache}"
osm_dir="${GW_OSM_DIR:-$repo/../shared/osm}"
runs="${GW_SCALE_RUNS:-3}"
[ $# -gt 0 ] || set -- 700
mkdir -p "$cache"

cmake --preset release >/dev/null
cmake --build --preset release --target import_bench filter_extract >/dev/null
bench="$repo/build/release/bench/import_bench"
filter="$repo/build/release/bench/filter_extract"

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

extract() { "$repo/../shared/tools/make-large-extract.sh" "$osm_dir/liechtenstein-2013-08-03.osm.pbf" "$1" "$2"; }

road_file() {  # the filter's temp.osm of the extract $1, into $2
  local work
  work="$(mktemp -d)"
  (cd "$work" && "$filter" "$1" >/dev/null)
  mv "$work/temp.osm" "$2"
  rm -rf "$work"
}

# Node IDs and node references times 17 plus 1.2e10 (exact in awk's doubles below 2^53).
real_density_ids() {
  mawk -v q='"' '
    /<node id="|<nd ref="/ {
      at = index($0, q); rest = substr($0, at + 1); end = index(rest, q)
      id = substr(rest, 1, end - 1)
      $0 = substr($0, 1, at) sprintf("%.0f", id * 17 + 12000000000) substr(rest, end)
    }
    { print }' "$1" >"$2"
}

summary=()
for copies in "$@"; do
  pbf="$cache/li$copies.osm.pbf"
  temp="$cache/li$copies-temp.osm"
  realids="$cache/li$copies-realids-temp.osm"
  make_once "$pbf" extract "$copies"
  make_once "$temp" road_file "$pbf"
  make_once "$realids" real_density_ids "$temp"
  for input in "$temp" "$realids"; do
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
printf '%-28s %12s %10s %8s %9s %9s\n' input "node lines" "import s" ratio "RSS MiB" "B/entry"
printf '%s\n' "${summary[@]}"
