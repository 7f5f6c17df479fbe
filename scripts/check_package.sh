#!/usr/bin/env bash
# Builds the Debian package from the release build (configured and built here when missing) and
# checks it as an installing user meets it: the desktop entry and the AppStream metainfo pass
# their validators, lintian finds no error, Depends names runtime packages only (Qt's platform
# plugins among them), the systemd user units are the sources' and pass systemd-analyze without
# a word and are not enabled, and the unpacked batch program answers --help and --version and
# runs a job on the unpacked sample town without a display. The package stays in
# build/release/deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
[ -f "$build/CMakeCache.txt" ] || cmake --preset release >/dev/null
cmake --build --preset release --target osm2glidewarden osm2glidewarden-batch gw_gzipped_docs

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B deb >/dev/null)
deb="$build/deb/osm2glidewarden_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: cpack made no $deb" >&2; exit 1; }
echo "Package: $deb"

fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

for file in usr/bin/osm2glidewarden usr/bin/osm2glidewarden-batch usr/bin/osm2glidewarden-launcher \
  usr/share/applications/osm2glidewarden.desktop \
  usr/share/metainfo/org.osm2glidewarden.OSM2GlideWarden.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/osm2glidewarden.svg \
  usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/osm2glidewarden.png \
  usr/share/man/man1/{osm2glidewarden,osm2glidewarden-batch,osm2glidewarden-launcher}.1.gz \
  usr/share/osm2glidewarden/pbf.ini usr/share/osm2glidewarden/sample-town.osm \
  usr/share/doc/osm2glidewarden/copyright usr/share/doc/osm2glidewarden/changelog.gz; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done

# The user units, as share/systemd has them (the package's prefix is /usr), enabled by nothing:
# no .wants link and no maintainer script.
units=usr/lib/systemd/user
for unit in osm2glidewarden-update.service osm2glidewarden-update.timer; do
  cmp -s "share/systemd/$unit" "$root/$units/$unit" ||
    fail "/$units/$unit is not share/systemd/$unit"
done
wants=$(find "$root" -name '*.wants')
[ -z "$wants" ] || fail "the package enables a unit: $wants"
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst$|rm$' || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"
# systemd-analyze verify checks that ExecStart's program and the Documentation= page exist: a
# copy of the service points at the unpacked program, MANPATH at the unpacked pages. A warning
# (an unknown key, say) leaves its exit code 0, so it must also print nothing.
verify="$scratch/units"
mkdir -p "$verify" "$scratch/runtime"
chmod 700 "$scratch/runtime"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/$units/osm2glidewarden-update.service" \
  >"$verify/osm2glidewarden-update.service"
cp "$root/$units/osm2glidewarden-update.timer" "$verify/"
analysis=$(cd "$verify" && XDG_RUNTIME_DIR="$scratch/runtime" MANPATH="$root/usr/share/man" \
  systemd-analyze --user verify osm2glidewarden-update.service osm2glidewarden-update.timer 2>&1) ||
  fail "systemd-analyze --user verify: $analysis"
[ -z "$analysis" ] || fail "systemd-analyze --user verify: $analysis"

desktop-file-validate "$root/usr/share/applications/osm2glidewarden.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.osm2glidewarden.OSM2GlideWarden.metainfo.xml"
# Errors fail the stage; warnings are shown.
lintian --fail-on error "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if grep -Eq -- '-dev([ ,(]|$)' <<<"$depends"; then fail "Depends names a -dev package"; fi
grep -Eq '(^|, )qt6-qpa-plugins([ ,(]|$)' <<<"$depends" || fail "Depends lacks qt6-qpa-plugins"

# The unpacked programs, without any display.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
bin="$root/usr/bin"
[ "$("$bin/osm2glidewarden-batch" --version)" = "osm2glidewarden $version" ] || fail "batch --version"
[ "$("$bin/osm2glidewarden" --version)" = "osm2glidewarden $version" ] || fail "window --version"
"$bin/osm2glidewarden-batch" --help | head -n 1 | grep -qF "osm2glidewarden $version" ||
  fail "batch --help does not name the version on its first line"
work="$scratch/work"
mkdir -p "$work"
out=$("$bin/osm2glidewarden-batch" --workdir "$work" --area DEMO1 \
  --input "$root/usr/share/osm2glidewarden/sample-town.osm") || fail "the sample job: $out"
grep -qx "Import successful" <<<"$out" || fail "the sample job: $out"
[ -s "$work/glidewarden_data/osm_daten.zip" ] || fail "the sample job made no archive"
echo "package ok"
