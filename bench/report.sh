#!/usr/bin/env bash
# The coverage report's cost on a large region: the whole job with its report beside the same
# job with --no-report, RUNS rounds that take the two in turn (batch, speed cameras on, no
# device). For each run it takes from the job's record the report's time ("report: ... written
# in S s") and the job's ("job ended: ... after S s"), and from GNU time the job's peak resident
# memory; it prints every run, then the medians: the report's time as a share of its job's, and
# the peak memory of the jobs with and without the report and the difference.
#
#   bench/report.sh [COPIES] [RUNS]     (default 9000 and 3)
#
# The input is Liechtenstein replicated COPIES times (bench/replicate_extract, as bench/scale.sh
# makes it), kept in $GW_BENCH_CACHE_DIR (default ../cache) once made: × 9,000 is 5.3 GB and
# takes about 7 minutes to make. The jobs work in a folder under $TMPDIR (default /tmp), which
# needs about 12 GB free for × 9,000, and is removed at the end. Run it under
# `flock /work/bench.lock` on a shared machine; remove the cached input when done.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${GW_BENCH_CACHE_DIR:-$repo/../cache}"
osm_dir="${GW_OSM_DIR:-$repo/../shared/osm}"
copies="${1:-9000}"
runs="${2:-3}"
mkdir -p "$cache"

cmake --preset release >/dev/null
cmake --build --preset release --target replicate_extract osm2glidewarden-batch >/dev/null
batch="$repo/build/release/shell/osm2glidewarden-batch"
source "$repo/bench/timing.sh"  # median

input="$cache/li$copies.osm.pbf"
if [ ! -s "$input" ]; then
  echo "making $input ..." >&2
  "$repo/build/release/bench/replicate_extract" "$osm_dir/liechtenstein-2013-08-03.osm.pbf" \
    "$copies" "$cache/part-li$copies.osm.pbf"
  mv "$cache/part-li$copies.osm.pbf" "$input"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/report-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One job in a fresh working folder: prints "job_s report_s peak_kib" (report_s 0 without one).
run_job() {
  rm -rf "$work/job" && mkdir "$work/job"
  /usr/bin/time -f "%M" -o "$work/peak" "$batch" --workdir "$work/job" --input "$input" "$@" \
    >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
  local log="$work/job/osm2glidewarden.log"
  local job report
  job="$(sed -n 's/.* job ended: .* after \([0-9.]*\) s$/\1/p' "$log")"
  report="$(sed -n 's/.* report: .* written in \([0-9.]*\) s$/\1/p' "$log")"
  echo "$job ${report:-0} $(cat "$work/peak")"
}

: >"$work/with"
: >"$work/without"
for run in $(seq "$runs"); do
  line="$(run_job)"
  echo "run $run with the report:    job s, report s, peak KiB: $line"
  echo "$line" >>"$work/with"
  line="$(run_job --no-report)"
  echo "run $run without the report: job s, report s, peak KiB: $line"
  echo "$line" >>"$work/without"
done
ls -l "$work/job/glidewarden_data/osm_daten.zip"

share="$(awk '{ print 100 * $2 / $1 }' "$work/with" | median)"
report_s="$(awk '{ print $2 }' "$work/with" | median)"
job_s="$(awk '{ print $1 }' "$work/with" | median)"
job_without_s="$(awk '{ print $1 }' "$work/without" | median)"
peak_with="$(awk '{ print $3 }' "$work/with" | median)"
peak_without="$(awk '{ print $3 }' "$work/without" | median)"
echo
echo "li$copies, medians of $runs runs:"
printf 'report %.2f s of a job of %.1f s: %.2f %% (the job without it: %.1f s)\n' \
  "$report_s" "$job_s" "$share" "$job_without_s"
awk -v with="$peak_with" -v without="$peak_without" 'BEGIN {
  printf "peak memory %.1f MiB with the report, %.1f MiB without: %+.1f MiB\n",
    with / 1024, without / 1024, (with - without) / 1024 }'
