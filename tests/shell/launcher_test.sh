#!/usr/bin/env bash
# The installed launcher: a working folder of the user's own, the default extract list copied
# there once, and the window program started in it. The program is replaced by a stub that
# reports where it was started.
set -euo pipefail
source "$(dirname "$0")/../support/skip_or_fail.sh"
build_dir="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$prefix/share/applications/osm2glidewarden.desktop" ] || fail "no desktop entry"
grep -qx 'Exec=osm2glidewarden-launcher' "$prefix/share/applications/osm2glidewarden.desktop" ||
  fail "the desktop entry does not start the launcher"
[ -x "$prefix/bin/osm2glidewarden-batch" ] || fail "no batch program"

cat > "$prefix/bin/osm2glidewarden" <<'STUB'
#!/bin/sh
echo "started in $(pwd) with $#"
STUB
chmod +x "$prefix/bin/osm2glidewarden"

home="$scratch/home"
mkdir -p "$home"
folder="$home/.local/share/osm2glidewarden"
out=$(cd / && HOME="$home" XDG_DATA_HOME= "$prefix/bin/osm2glidewarden-launcher")
[ "$out" = "started in $folder with 0" ] || fail "first start: $out"
[ -d "$folder/osm_data" ] && [ -d "$folder/glidewarden_data" ] || fail "no data folders"
cmp -s "$folder/pbf.ini" "$prefix/share/osm2glidewarden/pbf.ini" || fail "pbf.ini not copied"

# The user's own list stays.
echo "https://x.test/mine.osm.pbf" > "$folder/pbf.ini"
out=$(HOME="$home" XDG_DATA_HOME= "$prefix/bin/osm2glidewarden-launcher")
[ "$out" = "started in $folder with 0" ] || fail "second start: $out"
[ "$(cat "$folder/pbf.ini")" = "https://x.test/mine.osm.pbf" ] || fail "pbf.ini overwritten"

# Started through a link (as a package manager may place it), it still finds its files.
ln -s "$prefix/bin/osm2glidewarden-launcher" "$scratch/launcher-link"
rm -rf "$home/.local"
out=$(HOME="$home" XDG_DATA_HOME= "$scratch/launcher-link")
[ "$out" = "started in $folder with 0" ] || fail "through a link: $out"
[ -f "$folder/pbf.ini" ] || fail "pbf.ini not copied through a link"
# Last, so that a machine without the validator still runs the checks above.
command -v desktop-file-validate >/dev/null || skip_or_fail "desktop-file-validate is not installed"
desktop-file-validate "$prefix/share/applications/osm2glidewarden.desktop"
echo "launcher ok"
