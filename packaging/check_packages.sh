#!/usr/bin/env bash
# Makes the Debian packages from a built tree and checks them: their file lists and control
# fields, lintian, and the programs run from the packages unpacked into a temporary root.
#   check_packages.sh BUILD_DIR VERSION WITH_GDAL(ON|OFF)
set -euo pipefail
build=$1 version=$2 with_gdal=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
main=$work/out/tessellor_${version}_${arch}.deb
plugin=$work/out/tessellor-gdal_${version}_${arch}.deb
debs=("$main")
[[ $with_gdal == ON ]] && debs+=("$plugin")
for deb in "${debs[@]}"; do
    [[ -f $deb ]] || { fail "no $(basename "$deb") among: $(ls "$work/out")"; exit 1; }
done

# Each package's files: the ones it must hold, and ones that belong to the other or nowhere.
listing() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
expect_files() {
    local deb=$1; shift
    local files; files=$(listing "$deb")
    for path in "$@"; do
        grep -qxF "$path" <<<"$files" || fail "$(basename "$deb") lacks $path"
    done
}
refuse_files() {
    local deb=$1 pattern=$2
    local found; found=$(listing "$deb" | grep -E "$pattern" || true)
    [[ -z $found ]] || fail "$(basename "$deb") holds $found"
}
expect_files "$main" /usr/bin/tessellor /usr/bin/tessellor-cli \
    /usr/share/applications/tessellor.desktop /usr/share/mime/packages/tessellor.xml \
    /usr/share/thumbnailers/tessellor.thumbnailer \
    /usr/share/man/man1/tessellor.1.gz /usr/share/man/man1/tessellor-cli.1.gz \
    /usr/share/bash-completion/completions/tessellor-cli \
    /usr/share/icons/hicolor/48x48/apps/tessellor.png \
    /usr/share/icons/hicolor/256x256/mimetypes/application-x-tessellor-map.png \
    /usr/share/doc/tessellor/copyright /usr/share/doc/tessellor/changelog.gz
refuse_files "$main" 'gdal|/usr/local|/include/|\.a$'
if [[ $with_gdal == ON ]]; then
    expect_files "$plugin" "/usr/lib/$multiarch/gdalplugins/gdal_Tessellor.so" /usr/bin/tessellor-cli-gdal \
        /usr/share/man/man1/tessellor-cli-gdal.1.gz \
        /usr/share/doc/tessellor-gdal/copyright /usr/share/doc/tessellor-gdal/changelog.gz
    refuse_files "$plugin" '/usr/bin/tessellor(-cli)?$|/usr/share/(applications|mime|thumbnailers)/|/usr/local'
fi

# Control fields: names, the one version, and GDAL only where it belongs.
field() { dpkg-deb -f "$1" "$2"; }
[[ $(field "$main" Package) == tessellor ]] || fail "main package is named $(field "$main" Package)"
for deb in "${debs[@]}"; do
    [[ $(field "$deb" Version) == "$version" ]] || fail "$(basename "$deb"): version $(field "$deb" Version)"
    [[ -n $(field "$deb" Maintainer) && -n $(field "$deb" Description) ]] || fail "$(basename "$deb"): no maintainer or description"
done
depends=$(field "$main" Depends)
grep -q "libqt6gui6" <<<"$depends" || fail "tessellor depends on no Qt: $depends"
grep -q 'gdal' <<<"$depends" && fail "tessellor depends on GDAL: $depends"
grep -q 'libjs-leaflet' <<<"$depends" || fail "tessellor does not depend on libjs-leaflet (serve's pages): $depends"
grep -q 'libdeflate0' <<<"$depends" || fail "tessellor does not depend on libdeflate (serve's tiles): $depends"
if [[ $with_gdal == ON ]]; then
    [[ $(field "$plugin" Package) == tessellor-gdal ]] || fail "plugin package is named $(field "$plugin" Package)"
    depends=$(field "$plugin" Depends)
    grep -qF "tessellor (= $version)" <<<"$depends" || fail "tessellor-gdal does not depend on tessellor $version: $depends"
    grep -q 'libgdal' <<<"$depends" || fail "tessellor-gdal does not depend on GDAL's library: $depends"
fi

# lintian: errors fail, warnings are listed.
for deb in "${debs[@]}"; do
    lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors for $(basename "$deb")"
done

# The programs from the unpacked packages, with no build tree to fall back on.
root=$work/root
dpkg -x "$main" "$root"
[[ $("$root/usr/bin/tessellor-cli" --version) == "tessellor-cli $version" ]] || fail "tessellor-cli --version from the package"
[[ $("$root/usr/bin/tessellor" --version) == "Tessellor $version" ]] || fail "tessellor --version from the package"
# Without tessellor-gdal, encode reads plain pictures itself and names the package for others.
printf 'not a picture' >"$work/input.tif"
set +e
message=$("$root/usr/bin/tessellor-cli" encode "$work/input.tif" --bounds 10,0,0,10 --level 1 -o "$work/out.dat" 2>&1)
code=$?
set -e
[[ $code == 2 && $message == *tessellor-gdal* && $(wc -l <<<"$message") == 1 ]] ||
    fail "encode without tessellor-gdal: exit $code: $message"
"$root/usr/bin/tessellor-cli" render --idle --origin 0,0 --size 300,200 -o "$work/picture.png"
"$root/usr/bin/tessellor-cli" encode "$work/picture.png" --bounds 10,0,0,10 --level 1 --quiet -o "$work/out.dat" &&
    "$root/usr/bin/tessellor-cli" info "$work/out.dat" | grep -q 'tiles:   2 x 1' ||
    fail "encode of a plain picture without tessellor-gdal"
if [[ $with_gdal == ON ]]; then
    dpkg -x "$plugin" "$root"
    "$root/usr/bin/tessellor-cli" encode --help | grep -q 'GDAL' || fail "encode --help does not come from the GDAL twin"
    if command -v gdalinfo >/dev/null; then
        GDAL_DRIVER_PATH="$root/usr/lib/$multiarch/gdalplugins" gdalinfo --format Tessellor >/dev/null ||
            fail "GDAL does not load the packaged plugin"
    fi
fi
exit $status
