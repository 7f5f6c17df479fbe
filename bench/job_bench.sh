#!/usr/bin/env bash
# The whole job, from a .pbf extract to osm_daten.zip, as the batch front end runs it (speed
# cameras on, no device), beside the three osmctools commands that only produce the filtered
# text (convert, roads, cameras) on the same input. The two run in turn, RUNS times each;
# printed are the medians of wall time and peak memory of the job and of each of its stages
# (filter, import, package; measured by bench/job_stages.py), the medians of the three
# commands, and the median of the pairwise time ratios (job / osmctools).
#
#   bench/job_bench.sh [RUNS]        (default 3)
#
# Input: the large extract $GW_LARGE_EXTRACT (default ../cache/li700.osm.pbf beside the
# repository, made by ../shared/tools/make-large-extract.sh). Needs osmctools and GNU time.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
input="${GW_LARGE_EXTRACT:-$repo/../cache/li700.osm.pbf}"
[ -f "$input" ] || { echo "missing $input" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release --target osm2glidewarden-batch >/dev/null
batch="$repo/build/release/shell/osm2glidewarden-batch"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/job" "$work/tools"

source "$repo/bench/timing.sh"

# "total_s peak_kib filter_s filter_kib import_s import_kib package_s package_kib"
job() {
  rm -rf "$work/job"/*
  /usr/bin/python3 "$repo/bench/job_stages.py" "$batch" "$work/job" "$input"
}

column_median() { cut -d' ' -f"$1" "$2" | median; }
mib() { awk '{ printf "%.0f", $1 / 1024 }'; }

: >"$work/job.txt"; : >"$work/tools.txt"; : >"$work/ratio.txt"
for run in $(seq "$runs"); do
  j=$(job); t=$(cd "$work/tools" && osmctools "$input")
  echo "run $run: job $j | osmctools $t" >&2
  echo "$j" >>"$work/job.txt"; echo "$t" >>"$work/tools.txt"
  echo "$j $t" | awk '{ printf "%.4f\n", ($9 > 0) ? $1 / $9 : 0 }' >>"$work/ratio.txt"
done

echo "input: $input ($runs runs, medians)"
printf '%-30s %10s %10s\n' stage "wall s" "peak MiB"
printf '%-30s %10s %10s\n' "job: filter" "$(column_median 3 "$work/job.txt")" "$(column_median 4 "$work/job.txt" | mib)"
printf '%-30s %10s %10s\n' "job: import" "$(column_median 5 "$work/job.txt")" "$(column_median 6 "$work/job.txt" | mib)"
printf '%-30s %10s %10s\n' "job: package" "$(column_median 7 "$work/job.txt")" "$(column_median 8 "$work/job.txt" | mib)"
printf '%-30s %10s %10s\n' "job: whole (.pbf to zip)" "$(column_median 1 "$work/job.txt")" "$(column_median 2 "$work/job.txt" | mib)"
printf '%-30s %10s\n' "osmconvert" "$(column_median 3 "$work/tools.txt")"
printf '%-30s %10s\n' "osmfilter roads" "$(column_median 4 "$work/tools.txt")"
printf '%-30s %10s\n' "osmfilter cameras" "$(column_median 5 "$work/tools.txt")"
printf '%-30s %10s %10s\n' "osmctools: three commands" "$(column_median 1 "$work/tools.txt")" "$(column_median 2 "$work/tools.txt" | mib)"
printf '%-30s %10s\n' "ratio job / osmctools" "$(median <"$work/ratio.txt")"
