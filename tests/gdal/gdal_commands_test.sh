#!/usr/bin/env bash
# GDAL's programs with the plugin from the build tree on the demo map:
#   gdal_commands_test.sh PLUGIN_DIR DEMO_FOLDER WORK_FOLDER CLI
# gdalinfo must name the driver, size, EPSG:3857 and the overviews; gdal_translate must copy
# every pixel to GeoTIFF and PNG without a mask file (every tile has a picture); gdaladdo must say
# why it builds nothing beside the sibling levels, and build an .ovr with the option it names;
# gdalwarp to EPSG:4326 must put known places where they belong; `tessellor-cli pixel` must give
# the pixel gdallocationinfo gives, rounded where GDAL truncates.
# Exits 77 (skipped) when the demo map was not built.
set -euo pipefail
plugins=$1 demo=$2/world04.dat work=$3 cli=$4
[ -f "$demo" ] || { echo "no demo map at $demo"; exit 77; }
export GDAL_DRIVER_PATH=$plugins
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

info=$(gdalinfo "$demo")
for expected in 'Driver: Tessellor/Tessellor map level file' 'Size is 2048, 2048' 'ID["EPSG",3857]' \
                'Overviews: 1024x1024, 512x512, 256x256' 'LEVEL=4' 'TITLE=World'; do
  grep -qF "$expected" <<<"$info" || fail "gdalinfo does not show '$expected'"
done
# Mask flags are shown only when not all valid.
grep -qF 'Mask Flags' <<<"$info" && fail "gdalinfo shows a mask for a map whose every tile has a picture"

gdal_translate -q -of GTiff "$demo" "$work/world.tif"
checksums() { gdalinfo -checksum "$1" | grep -E '^ *Checksum=' | head -n 3; }
[ "$(checksums "$demo")" = "$(checksums "$work/world.tif")" ] || fail "the GeoTIFF's pixels differ from the map's"
grep -qF 'ID["EPSG",3857]' <<<"$(gdalinfo "$work/world.tif")" || fail "the GeoTIFF is not in EPSG:3857"
rm -f "$work/world.png" "$work/world.png.msk"
gdal_translate -q -of PNG "$demo" "$work/world.png"
for copy in world.tif world.png; do
  [ -e "$work/$copy.msk" ] && fail "gdal_translate left a mask file $copy.msk"
done

# gdaladdo on a copy of the levels, so that the demo folder gets no .ovr.
levels=$work/levels
rm -rf "$levels" && mkdir -p "$levels" && cp "$2"/world0[1-4].dat "$levels/"
if addo=$(gdaladdo -q "$levels/world04.dat" 2 4 2>&1); then
  fail "gdaladdo succeeded beside the sibling levels"
fi
for expected in 'lower level files beside it (world03.dat, world02.dat, world01.dat)' 'SIBLING_OVERVIEWS=NO'; do
  grep -qF "$expected" <<<"$addo" || fail "gdaladdo's failure does not say '$expected': $addo"
done
gdaladdo -q -oo SIBLING_OVERVIEWS=NO "$levels/world04.dat" 2 4 || fail "gdaladdo -oo SIBLING_OVERVIEWS=NO failed"
grep -qF 'Overviews: 1024x1024, 512x512' <<<"$(gdalinfo -oo SIBLING_OVERVIEWS=NO "$levels/world04.dat")" ||
  fail "the .ovr that gdaladdo built is not seen"

gdalwarp -q -overwrite -t_srs EPSG:4326 -r near "$work/world.tif" "$work/world4326.tif"
grep -qF 'ID["EPSG",4326]' <<<"$(gdalinfo "$work/world4326.tif")" || fail "the warped file is not in EPSG:4326"
# Place, longitude, latitude, and what its colour must be (r g b of the map at that place). The
# warped pixel is the map's pixel at the place or a neighbour (each picks its nearest), and
# neighbours may take different palette entries, so one of the nine must match within 8.
while read -r place lon lat rule; do
  read -r r g b <<<"$(gdallocationinfo -valonly -wgs84 "$work/world4326.tif" "$lon" "$lat" | tr '\n' ' ')"
  read -r x y <<<"$(gdallocationinfo -xml -wgs84 "$demo" "$lon" "$lat" | sed -n 's/.*pixel="\([0-9]*\)" line="\([0-9]*\)".*/\1 \2/p')"
  near=""
  for dy in -1 0 1; do
    for dx in -1 0 1; do
      read -r mr mg mb <<<"$(gdallocationinfo -valonly "$demo" $((x + dx)) $((y + dy)) | tr '\n' ' ')"
      near+=" $mr,$mg,$mb"
      match=1
      for pair in "$r $mr" "$g $mg" "$b $mb"; do
        read -r warped original <<<"$pair"
        d=$((warped - original))
        [ "${d#-}" -le 8 ] || match=0
      done
      [ $match = 1 ] && break 2
    done
  done
  [ $match = 1 ] || fail "$place: warped $r,$g,$b, map around it$near"
  eval "$rule" || fail "$place: colour $r,$g,$b breaks '$rule'"
done <<'PLACES'
Pacific -150 0 [ $b -gt $((r + 32)) ]
Atlantic -40 30 [ $b -gt $((r + 32)) ]
Sahara 10 23 [ $r -gt 150 ] && [ $g -gt 150 ] && [ $r -gt $b ]
Amazon -60 -10 [ $g -gt $b ] && [ $g -gt $r ]
Antarctica 0 -80 [ $r -gt 200 ] && [ $g -gt 200 ] && [ $b -gt 200 ]
PLACES

# Latitude and longitude: the driver's georeferencing against the command's projection.
while read -r lat lon; do
  read -r x y <<<"$("$cli" pixel "$demo" "$lat" "$lon" | sed -E 's/^pixel (-?[0-9]+), (-?[0-9]+)$/\1 \2/')"
  read -r gx gy <<<"$(gdallocationinfo -wgs84 "$demo" "$lon" "$lat" | sed -nE 's/.*Location: \((-?[0-9]+)P,(-?[0-9]+)L\).*/\1 \2/p')"
  dx=$((x - gx)) dy=$((y - gy))
  { [ "$dx" -eq 0 ] || [ "$dx" -eq 1 ]; } && { [ "$dy" -eq 0 ] || [ "$dy" -eq 1 ]; } ||
    fail "pixel $lat $lon gives $x,$y where gdallocationinfo gives $gx,$gy"
done <<'POINTS'
40.7128 -74.0060
48.8566 2.3522
-33.8688 151.2093
64.1466 -21.9426
0.0001 0.0001
84.9 179.9
-84.9 -179.9
POINTS

[ "$failures" -eq 0 ] && echo "gdal commands: all checks passed"
exit $((failures > 0))
