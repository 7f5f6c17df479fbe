#!/usr/bin/env bash
# The update by change files against the full file, on Liechtenstein replicated COPIES times.
# The stand-in server (tests/acquire/extract_server.py, loopback) serves the replicated extract,
# whose header names its update folder on the same server, and then a day of changes for it
# (bench/day_of_changes: 0.2 % of the objects modified, 0.05 % created, 0.02 % deleted, chosen
# at random over the whole file). The batch downloads the extract once; then each of RUNS rounds
# does, in turn, on a fresh copy of that working folder:
# - the updating job: the batch on the extract's address (speed cameras off), which fetches the
#   change file and updates the extract before its conversion (bench/update_job.py);
# - `osmium apply-changes` with its defaults, the full file with the same objects;
# - the job on that full file (the same batch, speed cameras off);
# and compares the two packages' unzipped entries. Reported are, as medians of the rounds: the
# bytes the server sent for the update against the extract's size; the update's time (first
# request to the end of "Update data ...") against apply-changes'; the updating job's time
# against the job's on the full file; both peak memories and their difference; the extra disk
# of the updating job until the conversion starts against the extract's size.
#
#   bench/update.sh [COPIES ...]        (default 700)
#
# Runs: $GW_UPDATE_RUNS (default 3). Works in a folder under $TMPDIR (default /tmp), which needs
# room for about 4 times the extract. Needs osmium-tool and GNU time.
# GW_UPDATE_KEEP=1 keeps the folder, for a look at what the jobs left.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
osm_dir="${GW_OSM_DIR:-$repo/../shared/osm}"
runs="${GW_UPDATE_RUNS:-3}"
[ $# -gt 0 ] || set -- 700

cmake --preset release >/dev/null
cmake --build --preset release --target replicate_extract day_of_changes \
  osm2glidewarden-batch >/dev/null
replicate="$repo/build/release/bench/replicate_extract"
day_of_changes="$repo/build/release/bench/day_of_changes"
batch="$repo/build/release/shell/osm2glidewarden-batch"

work="$(mktemp -d "${TMPDIR:-/tmp}/update.XXXXXX")"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -n "${GW_UPDATE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
source "$repo/bench/timing.sh"  # timed, median
mkdir -p "$work/root/updates"

/usr/bin/python3 "$repo/tests/acquire/extract_server.py" --root "$work/root" \
  --log "$work/requests.log" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port="$(awk '/^PORT/ { print $2 }' "$work/server.out")"
[ -n "$port" ] || { echo "the stand-in server did not start:" >&2; cat "$work/server.out" >&2; exit 1; }
server="http://127.0.0.1:$port"
export OSM2GW_EXTRACT_SERVER="$server"  # the start-up check asks it too

# The body bytes the server sent since the request log was last cleared.
sent_bytes() { awk -F'\t' '{ sum += $7 } END { printf "%d", sum }' "$work/requests.log"; }

# Whether the two packages hold the same entries with the same bytes: "same(ENTRIES)" or
# "differ:" and the entries that differ.
same_package() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys, zipfile
a, b = (zipfile.ZipFile(path) for path in sys.argv[1:3])
entries = lambda z: {name: z.read(name) for name in z.namelist()}
ea, eb = entries(a), entries(b)
diff = sorted(n for n in set(ea) | set(eb) if ea.get(n) != eb.get(n))
print("same(%d)" % len(ea) if not diff else "differ:" + ",".join(diff))
EOF
}

package() { echo "$1/glidewarden_data/osm_daten.zip"; }

summaries=()
for copies in "$@"; do
  name="li$copies-latest.osm.pbf"
  extract="$work/root/$name"  # served as /files/$name
  updates="$work/root/updates/li$copies"
  echo "making $name ..." >&2
  "$replicate" --replication "$server/updates/li$copies" 1000 2013-08-03T20:00:00Z \
    "$osm_dir/liechtenstein-2013-08-03.osm.pbf" "$copies" "$extract"
  size=$(stat -c %s "$extract")

  # The earlier download: a full one, while the server has no update folder for it yet.
  rm -rf "$work/base" && mkdir "$work/base"
  "$batch" --workdir "$work/base" --input "$server/files/$name" --no-speedcams >/dev/null
  rm -f "$work/base/osm2glidewarden.log"
  mkdir -p "$updates"
  "$day_of_changes" "$extract" "$updates" >&2
  change_file=$(find "$updates" -name '*.osc.gz')

  : >"$work/rounds-$copies.txt"
  for run in $(seq "$runs"); do
    rm -rf "$work/update" "$work/full" "$work/full.osm.pbf"
    cp -a "$work/base" "$work/update"
    mkdir "$work/full"
    : >"$work/requests.log"
    up=$(/usr/bin/python3 "$repo/bench/update_job.py" "$batch" "$work/update" "$server/files/$name")
    wire=$(sent_bytes)
    apply=$(timed osmium apply-changes -o "$work/full.osm.pbf" "$extract" "$change_file")
    full=$(/usr/bin/python3 "$repo/bench/update_job.py" "$batch" "$work/full" "$work/full.osm.pbf")
    same=$(same_package "$(package "$work/update")" "$(package "$work/full")")
    line="$up | $apply | $full | $wire $same"
    echo "li$copies run $run: $line" >&2
    echo "$line" >>"$work/rounds-$copies.txt"
  done

  # Columns: update job 1 wall, 2 KiB, 3 disk, 4 update_s, 5 steps | 7 apply s, 8 apply KiB |
  # full job 10 wall, 11 KiB, 12 disk, 13 update_s, 14 steps | 16 wire, 17 same.
  col() { awk -v c="$1" '{ print $c }' "$work/rounds-$copies.txt" | median; }
  ratio() {
    awk -v a="$1" -v b="$2" -v s="$size" '{ d = (b == "size") ? s : $b; print (d > 0) ? $a / d : 0 }' \
      "$work/rounds-$copies.txt" | median
  }
  mem_diff() { awk '{ print ($2 - $11) / 1024 }' "$work/rounds-$copies.txt" | median; }
  same_all=$(awk '{ print $17 }' "$work/rounds-$copies.txt" | sort -u | paste -sd' ')
  summaries+=("$(awk -v name="$name" -v mb="$size" -v wire="$(col 16)" -v wire_x="$(ratio 16 size)" \
    -v update="$(col 4)" -v apply="$(col 7)" -v update_r="$(ratio 4 7)" -v job="$(col 1)" \
    -v full="$(col 10)" -v job_r="$(ratio 1 10)" -v job_kib="$(col 2)" -v full_kib="$(col 11)" \
    -v more="$(mem_diff)" -v disk_x="$(ratio 3 size)" -v same="$same_all" 'BEGIN {
      printf "%-22s %9.1f %9d %9.2e %8.2f %8.2f %6.3f %8.2f %8.2f %6.3f %8.0f %8.0f %7.0f %6.3f  %s",
        name, mb / 1e6, wire, wire_x, update, apply, update_r, job, full, job_r, job_kib / 1024,
        full_kib / 1024, more, disk_x, same
    }')")
done

echo
echo "The update by change files against the full file (medians of $runs rounds; times in s;" \
  "memory in MiB; ratios taken in each round)"
printf '%-22s %9s %9s %9s %8s %8s %6s %8s %8s %6s %8s %8s %7s %6s  %s\n' input "MB" \
  "wire B" "wire/x" update apply ratio "up job" "full job" ratio "up MiB" "full MiB" \
  "+MiB" "disk/x" packages
printf '%s\n' "${summaries[@]}"
