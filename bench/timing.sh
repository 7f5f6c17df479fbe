# Shared by the benchmarks that run the three osmctools commands beside our own program:
# sourced, not run. Needs $work (a scratch folder) set by the caller, osmctools and GNU time.

# The 15 road classes that the roads filter keeps.
roads='highway=motorway =motorway_link =primary =primary_link =residential =residential_link =road =secondary =secondary_link =service =tertiary =tertiary_link =trunk =trunk_link =unclassified'

# Runs a command under GNU time; prints "wall_seconds peak_kib".
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

# The three commands (convert, roads, cameras) in a row on $1, in the current folder, which
# they leave empty of their files. Prints "total_s peak_kib convert_s roads_s cameras_s".
osmctools() {
  rm -f temp.o5m temp.osm blitz.osm
  local a b c
  a=$(timed osmconvert --drop-author "$1" -o=temp.o5m)
  b=$(timed osmfilter temp.o5m --keep="$roads" --drop-relations -o=temp.osm)
  c=$(timed osmfilter temp.o5m --keep="highway=speed_camera" --keep-relations="type=enforcement" -o=blitz.osm)
  rm -f temp.o5m temp.osm blitz.osm
  echo "$a $b $c" | awk '{ peak = $2; if ($4 > peak) peak = $4; if ($6 > peak) peak = $6;
                           printf "%.2f %d %.2f %.2f %.2f\n", $1 + $3 + $5, peak, $1, $3, $5 }'
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
