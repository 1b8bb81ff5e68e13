#!/usr/bin/env bash
# Old and new side by side: the PSNR of each level of `pyramid INPUT --levels 1-TOP` from two
# build trees against a direct average of the input onto that level's own grid (gdalwarp -r
# average, EPSG:3857), over the pixels the level holds. Each tree's GDAL plugin reads its levels;
# the comparison program is the new tree's.
#
#   bench/pyramid_psnr.sh OLD_BUILD NEW_BUILD INPUT [TOP]
#
# The trees need tessellor-cli and the GDAL plugin, the new one tessellor-level-psnr too.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 OLD_BUILD NEW_BUILD INPUT [TOP]" >&2
  exit 2
fi
old=$1 new=$2 input=$3 top=${4:-7}
psnr=$new/bench/tessellor-level-psnr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "processor: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs"
echo "input: $input"
echo

for side in old new; do
  tree=$old
  [ "$side" = new ] && tree=$new
  mkdir "$work/$side"
  "$tree/tools/tessellor-cli" pyramid "$input" --levels "1-$top" --jobs 1 --quiet -o "$work/$side/world" >/dev/null
done

psnr_of() {  # SIDE TREE LEVEL_FILE: "DB PIXELS"
  GDAL_DRIVER_PATH=$2/gdalplugins "$psnr" "$work/$1/$3" "$work/reference.tif"
}
printf '%-6s %12s %10s %10s %8s\n' level pixels "old dB" "new dB" change
for level in $(seq 1 "$top"); do
  name=$(printf 'world%02d.dat' "$level")
  # The levels of both trees share their grid, so the reference is made once; its alpha leaves
  # out what the input does not cover.
  grid=$(GDAL_DRIVER_PATH=$new/gdalplugins "$psnr" "$work/new/$name")
  # shellcheck disable=SC2086  # the grid is a list of options
  gdalwarp -q -overwrite -r average -dstalpha $grid -co TILED=YES "$input" "$work/reference.tif"
  old_result=$(psnr_of old "$old" "$name")
  new_result=$(psnr_of new "$new" "$name")
  read -r o o_pixels <<<"$old_result"
  read -r n n_pixels <<<"$new_result"
  pixels=$n_pixels
  [ "$o_pixels" = "$n_pixels" ] || pixels="$o_pixels/$n_pixels"
  awk -v l="$level" -v p="$pixels" -v o="$o" -v n="$n" 'BEGIN {printf "%-6s %12s %10.2f %10.2f %+8.2f\n", l, p, o, n, n - o}'
done
