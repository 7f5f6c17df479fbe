#!/usr/bin/env bash
# Times the in-process filter (a .pbf input, both outputs, as the convert and filter steps
# run it) against the three osmctools commands it replaces, on the same input. The two run in
# turn, RUNS times each; printed are the medians of wall time and peak memory and the median
# of the pairwise time ratios (ours / osmctools), so that a machine's drift hits both alike.
#
#   bench/filter_bench.sh [RUNS]        (default 5)
#
# Inputs: the large extract $GW_LARGE_EXTRACT (default ../cache/li700.osm.pbf beside the
# repository, made by ../shared/tools/make-large-extract.sh) and the real extracts in
# $GW_OSM_DIR (default ../shared/osm). Needs osmctools and GNU time.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
osm_dir="${GW_OSM_DIR:-$repo/../shared/osm}"
large="${GW_LARGE_EXTRACT:-$repo/../cache/li700.osm.pbf}"

cmake --preset release >/dev/null
cmake --build --preset release --target filter_extract >/dev/null
filter="$repo/build/release/bench/filter_extract"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

source "$repo/bench/timing.sh"

ours() {
  rm -f temp.osm blitz.osm
  timed "$filter" "$1"
}

printf '%-34s %9s %9s %11s %9s %21s %7s\n' input "ours s" "ours MiB" "osmctools s" "MiB" "(convert+roads+cams)" ratio
for input in "$large" "$osm_dir/liechtenstein-2013-08-03.osm.pbf" "$osm_dir/monaco-2016-03-05.osm.pbf"; do
  [ -f "$input" ] || { echo "missing $input" >&2; continue; }
  : >ours.txt; : >tools.txt; : >ratio.txt
  for _ in $(seq "$runs"); do
    o=$(ours "$input"); t=$(osmctools "$input")
    echo "$o" >>ours.txt; echo "$t" >>tools.txt
    echo "$o $t" | awk '{ printf "%.4f\n", ($3 > 0) ? $1 / $3 : 0 }' >>ratio.txt
  done
  printf '%-34s %9s %9.0f %11s %9.0f %21s %7s\n' "$(basename "$input")" \
    "$(cut -d' ' -f1 ours.txt | median)" "$(cut -d' ' -f2 ours.txt | median | awk '{ print $1 / 1024 }')" \
    "$(cut -d' ' -f1 tools.txt | median)" "$(cut -d' ' -f2 tools.txt | median | awk '{ print $1 / 1024 }')" \
    "$(cut -d' ' -f3 tools.txt | median)+$(cut -d' ' -f4 tools.txt | median)+$(cut -d' ' -f5 tools.txt | median)" \
    "$(median <ratio.txt)"
done
