# Sourced by scripts/run and scripts/test: installs the Debian packages that are missing;
# tessellor_install_deps takes further packages as arguments.
TESSELLOR_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libpng-dev
  libboost-dev libdeflate-dev libjs-leaflet
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  fonts-dejavu-core
  xplanet-images python3
)
# Only the test command installs these (the GDAL driver, its tests, GDAL's programs, the
# tools of the package check, and the browser that opens serve's pages), so the run command's
# first start stays quick.
TESSELLOR_TEST_PACKAGES=(libgdal-dev gdal-bin dpkg-dev lintian chromium)
# bench/serve_load.sh compares serve with nginx under a load generator; tessellor-quality
# (bench/quality/) compares our tiles with pngquant's.
TESSELLOR_BENCH_PACKAGES=(wrk nginx-light pngquant)

tessellor_install_deps() {
  local missing=()
  local pkg
  for pkg in "${TESSELLOR_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  elif command -v sudo >/dev/null 2>&1; then
    echo "Not root: asking sudo to install them."
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Not root and no sudo: run this as root, or have an administrator run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    return 1
  fi
}
