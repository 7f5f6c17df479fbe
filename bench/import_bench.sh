#!/usr/bin/env bash
# Builds the release preset and times the import of a filtered road file ("temp.osm") against
# four plain reads of it.
#
#   bench/import_bench.sh [TEMP_OSM] [RUNS]
#
# TEMP_OSM defaults to $OSM2GW_BENCH_TEMP_OSM, else to ../cache/li700-temp.osm beside the
# repository: the standard large input, made outside the repository by
#   ../shared/tools/make-large-extract.sh ../shared/osm/liechtenstein-2013-08-03.osm.pbf 700 \
#       ../cache/li700.osm.pbf
# and filtered to temp.osm with the road filter of the job.
set -euo pipefail
cd "$(dirname "$0")/.."
input="${1:-${OSM2GW_BENCH_TEMP_OSM:-$(git rev-parse --show-toplevel)/../cache/li700-temp.osm}}"
runs="${2:-3}"
if [ ! -r "$input" ]; then
  echo "no input: $input (see the comment at the top of $0)" >&2
  exit 2
fi
cmake --preset release >/dev/null
cmake --build --preset release --target import_bench >/dev/null
exec build/release/bench/import_bench "$input" "$runs"
