#!/usr/bin/env bash
# Renders the PNG icons (48, 128 and 256 pixels) from the shapes of
# share/icons/hicolor/scalable/apps/osm2glidewarden.svg with ImageMagick's drawing primitives (Debian's ImageMagick
# has no SVG reader without extra delegates). Run after changing the SVG, and commit the PNGs:
# neither the build nor the packaging runs it.
set -euo pipefail
cd "$(dirname "$0")/../share/icons/hicolor"
convert=/usr/bin/convert
big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT
# Drawn at 1024 pixels (4 × the SVG's 256) and scaled down, for smooth edges at every size.
"$convert" -size 1024x1024 xc:none -draw "scale 4,4
  fill '#2f7d5c' stroke none roundrectangle 16,16 239,239 36,36
  fill none stroke '#5fa77f' stroke-width 6
  path 'M 16 150 L 240 118 M 16 200 L 240 176'
  path 'M 60 210 L 80 40 M 150 240 L 190 16'
  fill '#3b4046' stroke none polygon 52,240 168,240 124,96 104,96
  fill none stroke '#ffffff' stroke-width 5
  path 'M 112 232 L 112 208 M 113 192 L 113 172 M 114 158 L 114 142 M 114 130 L 114 118'
  fill '#ffffff' stroke '#d22f2f' stroke-width 14 circle 176,84 176,32
  fill none stroke '#1d1d1d' stroke-width 7 stroke-linecap round stroke-linejoin round
  path 'M 172 64 L 153 64 L 151 84 C 166 77 178 83 178 96 C 178 110 162 114 151 106'
  ellipse 199,85 11,20 0,360" "$big"
for size in 48 128 256; do
  "$convert" "$big" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:${size}x${size}/apps/osm2glidewarden.png"
done
