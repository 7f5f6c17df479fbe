#!/usr/bin/env bash
# Installs what is missing, builds the tool and runs one job with the batch front end: the
# sample town (share/sample-town.osm) into the device package, in the working folder
# build/sample-run (no device; extra arguments go to the batch, e.g. --device 192.168.1.34).
# With --window it starts the window program in that folder instead.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"
cmake --preset release >/dev/null
cmake --build --preset release --target osm2glidewarden osm2glidewarden-batch
work=build/sample-run
mkdir -p "$work"
[ -e "$work/pbf.ini" ] || cp share/pbf.ini "$work/pbf.ini"
if [ "${1:-}" = "--window" ]; then
  cd "$work"
  exec ../release/shell/osm2glidewarden
fi
status=0
build/release/shell/osm2glidewarden-batch --workdir "$work" --input share/sample-town.osm \
  --area DEMO1 "$@" || status=$?
echo
echo "The window: ./run.sh --window (works in $work), or from any working folder:"
echo "  $(pwd)/build/release/shell/osm2glidewarden"
exit "$status"
