#!/usr/bin/env bash
# Draws the program icon (a map of sea and land cut into four tiles) at 16 to 256
# pixels with ImageMagick. The PNGs are committed; run this only to change the picture.
set -euo pipefail
cd "$(dirname "$0")"

# Coordinates are drawn on a 48-pixel grid and scaled to each size.
land1="6,9 19,5 25,12 23,21 15,28 8,23 5,15"
land2="27,27 37,22 43,28 42,37 35,43 28,38"
scale() { local f=$1; shift; for p in "$@"; do
  awk -v p="$p" -v f="$f" 'BEGIN{split(p,a,","); printf "%.2f,%.2f ", a[1]*f, a[2]*f}'; done; }

for size in 16 32 48 64 128 256; do
  f=$(awk -v s="$size" 'BEGIN{print s/48}')
  last=$((size - 1))
  half=$((size / 2))
  convert -size "${size}x${size}" xc:none \
    -fill '#3f7fd0' -stroke none -draw "rectangle 0,0 $last,$last" \
    -fill '#6cbf4a' -draw "polygon $(scale "$f" $land1)" \
    -fill '#6cbf4a' -draw "polygon $(scale "$f" $land2)" \
    -stroke '#f4f4f4' -strokewidth 1 -fill none \
    -draw "line $half,0 $half,$last" -draw "line 0,$half $last,$half" \
    -stroke '#1d3d66' -draw "rectangle 0,0 $last,$last" \
    -depth 8 -define png:color-type=6 "tessellor-${size}.png"
done
