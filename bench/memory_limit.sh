#!/usr/bin/env bash
# The whole job under a memory limit too small for its node table, beside the same job without
# one: the table then lives in a nameless file in the working folder and only part of it stays
# in memory. Runs each RUNS times in turn (batch, speed cameras off; bench/job_scale.py) and
# prints their lines, the line of the job's record that says where the table went, and whether
# the tiles and the archive's entries came out the same.
#
#   bench/memory_limit.sh INPUT.osm.pbf LIMIT_MIB [RUNS]        (RUNS default 2)
#
# The limit is set on a child of the memory cgroup this script runs in (cgroup v1 or v2), which
# needs root and a writable cgroup file system; the child is removed at the end. Choose the
# limit as the job's memory without its table plus the part of the table that should fit
# (bench/scale.sh reports both: the job's peak and the table's bytes per entry).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 2 ] || { echo "usage: bench/memory_limit.sh INPUT.osm.pbf LIMIT_MIB [RUNS]" >&2; exit 2; }
input="$(realpath "$1")"
limit=$(($2 * 1024 * 1024))
runs="${3:-2}"

# The memory cgroup of this shell, and the names of its limit, peak and usage files.
if grep -q '^[0-9]*:memory:' /proc/self/cgroup; then
  parent="/sys/fs/cgroup/memory$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)"
  limit_file=memory.limit_in_bytes
else
  parent="/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)"
  limit_file=memory.max
fi
group="$parent/gw-memory-limit-$$"

cmake --preset release >/dev/null
cmake --build --preset release --target osm2glidewarden-batch >/dev/null
batch="$repo/build/release/shell/osm2glidewarden-batch"

work="$(mktemp -d "${TMPDIR:-/tmp}/memory-limit.XXXXXX")"
mkdir "$group" || { echo "cannot make a memory cgroup under $parent" >&2; exit 1; }
trap 'rmdir "$group" 2>/dev/null; rm -rf "$work"' EXIT
echo "$limit" >"$group/$limit_file"

# The archive's entries as names, sizes and CRCs (the entries' times differ from run to run).
entries() { unzip -lv "$1/glidewarden_data/osm_daten.zip" | awk '{ print $1, $7, $8 }'; }

for run in $(seq "$runs"); do
  rm -rf "$work/free" "$work/limited" && mkdir "$work/free" "$work/limited"
  echo "free run $run: $(/usr/bin/python3 "$repo/bench/job_scale.py" "$batch" "$work/free" "$input")"
  line="$(bash -c 'echo $$ >"$1/cgroup.procs" && exec /usr/bin/python3 "$2" "$3" "$4" "$5"' _ \
    "$group" "$repo/bench/job_scale.py" "$batch" "$work/limited" "$input")"
  echo "limited run $run: $line"
  grep -h "node table:" "$work/limited/osm2glidewarden.log" || echo "  (the table stayed in memory)"
  diff -rq "$work/free/osm_data" "$work/limited/osm_data" >/dev/null && echo "  tiles: the same" ||
    echo "  tiles: DIFFERENT"
  [ "$(entries "$work/free")" = "$(entries "$work/limited")" ] &&
    echo "  archive entries (names, sizes, CRCs): the same" || echo "  archive entries: DIFFERENT"
done
