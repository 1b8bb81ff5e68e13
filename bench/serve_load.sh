#!/usr/bin/env bash
# tessellor-cli serve under load beside nginx serving the same tiles as PNG files (made by
# gdal2tiles through the Tessellor GDAL driver), with wrk on the same machine: 10 s, keep-alive,
# 64 connections, over one list of 2,000 tile URLs of the demo map and a larger world map.
# Prints one table: nginx, warm (every tile cached), cold (cache off), and cold tiles resampled
# from one fine level; then the servers' peak memory and the PNG sizes against gdal2tiles',
# where both hold the same pixels and overall.
#   bench/serve_load.sh [BUILD_DIR]      (default build/dev; it needs the GDAL plugin built)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
tessellor_install_deps "${TESSELLOR_BENCH_PACKAGES[@]}" gdal-bin curl
build=${1:-build/dev}
cli=$build/tools/tessellor-cli
plugins=$build/gdalplugins
seconds=${TESSELLOR_LOAD_SECONDS:-10}
[[ -x $cli && -d $plugins && -f $build/demo/world04.dat ]] || {
    echo "build $build first (tessellor-cli, the GDAL plugin and the demo map)" >&2
    exit 1
}

work=$(mktemp -d /tmp/serve-load.XXXXXX)
chmod 755 "$work"  # nginx's workers run as another user
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The maps: the demo (zooms 0-3) and a world of levels 1-6 (zooms 0-5, 1,365 tiles).
mkdir -p "$work/maps/world" "$work/maps/large"
cp "$build"/demo/world0[1-4].dat "$work/maps/world/"
"$cli" pyramid /usr/share/xplanet/images/earth.jpg --bounds 85.051129,-85.051129,-180,180 \
    --source-bounds 90,-90,-180,180 --source-projection plate-carree --levels 1-6 --title Large \
    --quiet -o "$work/maps/large/large"

# The same tiles as files for nginx, at the same paths.
for map in world:04:3 large:06:5; do
    IFS=: read -r name level zoom <<<"$map"
    GDAL_DRIVER_PATH=$plugins gdal2tiles.py --xyz -z "0-$zoom" -w none --processes=2 -q \
        "$work/maps/$name/$name$level.dat" "$work/www/maps/$name" >/dev/null
done

# 2,000 URLs: every tile of both maps, then more of the large map's finest zoom.
python3 - "$work" >"$work/urls.txt" <<'PY'
import random, sys
urls = [f"/maps/world/{z}/{x}/{y}.png" for z in range(4) for x in range(2**z) for y in range(2**z)]
urls += [f"/maps/large/{z}/{x}/{y}.png" for z in range(6) for x in range(2**z) for y in range(2**z)]
rng = random.Random(25)
while len(urls) < 2000:
    urls.append(f"/maps/large/5/{rng.randrange(32)}/{rng.randrange(32)}.png")
rng.shuffle(urls)
print("\n".join(urls[:2000]))
PY
cat >"$work/urls.lua" <<'LUA'
local urls = {}
for line in io.lines(os.getenv("URLS")) do urls[#urls + 1] = line end
local n, made = 0, 0
setup = function(thread) thread:set("first", made * 997); made = made + 1 end
init = function() n = first end
request = function() n = n + 1; return wrk.format("GET", urls[n % #urls + 1]) end
LUA

# The large map's finest level alone (its siblings would come along under its own name): its
# zoom-3 tiles are resampled from 4 x 4 level tiles each.
mkdir -p "$work/maps/alone"
cp "$work/maps/large/large06.dat" "$work/maps/alone/alone06.dat"
python3 -c 'print("\n".join(f"/maps/alone/3/{x}/{y}.png" for x in range(8) for y in range(8)))' >"$work/alone.txt"

# wrk's summary as "requests/s p50 p99 errors"; the URLs from $2 (default: the 2,000).
load() {
    URLS=${2:-$work/urls.txt} wrk -t2 -c64 -d"${seconds}s" --latency -s "$work/urls.lua" "$1" >"$work/wrk.txt"
    awk '/Requests\/sec/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
         /Non-2xx/ {bad+=$NF} /Socket errors/ {bad+=1}
         END {printf "%10.0f %9s %9s %6d\n", rps, p50, p99, bad}' "$work/wrk.txt"
}
warmup() { while read -r url; do curl -s -o /dev/null "$1$url"; done <"$work/urls.txt"; }

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 1000000;
  open_file_cache max=10000 inactive=60s;
  types { image/png png; }
  server { listen 127.0.0.1:$nginx_port; root $work/www; etag on; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"

serve() {
    local port=$1; shift
    local maps=("$work/maps/world" "$work/maps/large")
    [[ $1 == --alone ]] && maps=("$work/maps/alone") && shift
    "$cli" serve "${maps[@]}" --port "$port" --threads 2 --quiet "$@" &
    pids+=($!)
    for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && return; sleep 0.1; done
}
cache_mb=64
warm_port=$(free_port); serve "$warm_port" --cache-mb "$cache_mb"; warm_pid=${pids[-1]}
cold_port=$(free_port); serve "$cold_port" --cache-mb 0
alone_port=$(free_port); serve "$alone_port" --alone --cache-mb 0; alone_pid=${pids[-1]}

echo "processor: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, wrk -t2 -c64 -d${seconds}s on the same cores"
printf "%-40s %10s %9s %9s %6s\n" "server" "req/s" "p50" "p99" "errors"
warmup "http://127.0.0.1:$nginx_port"
printf "%-40s %s\n" "nginx, gdal2tiles' PNG files" "$(load "http://127.0.0.1:$nginx_port")"
warmup "http://127.0.0.1:$warm_port"
printf "%-40s %s\n" "serve, warm (--cache-mb $cache_mb)" "$(load "http://127.0.0.1:$warm_port")"
printf "%-40s %s\n" "serve, cold (--cache-mb 0)" "$(load "http://127.0.0.1:$cold_port")"
printf "%-40s %s\n" "serve, cold, resampled (one level)" "$(load "http://127.0.0.1:$alone_port" "$work/alone.txt")"
peak() { awk '/VmHWM/ {print int($2/1024)}' "/proc/$1/status"; }
echo "serve's peak memory under the warm load: $(peak "$warm_pid") MB (limit: --cache-mb $cache_mb + 64 MB)," \
    "under the resampling one: $(peak "$alone_pid") MB (limit: 64 MB)"

# PNG bytes against gdal2tiles' files. Only at each map's finest zoom are both the same pixels:
# below it gdal2tiles averages the zoom above, while serve copies the map's own lower levels.
ours=0 theirs=0 finest_ours=0 finest_theirs=0 finest=0 over_half=0
for url in $(sort -u "$work/urls.txt"); do
    size=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$warm_port$url")
    file=$(stat -c %s "$work/www$url")
    ours=$((ours + size)) theirs=$((theirs + file))
    case $url in /maps/world/3/* | /maps/large/5/*)
        finest_ours=$((finest_ours + size)) finest_theirs=$((finest_theirs + file)) finest=$((finest + 1))
        ((2 * size > file)) && over_half=$((over_half + 1)) ;;
    esac
done
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
echo "PNG bytes at the maps' finest zooms (the same pixels): serve $finest_ours, gdal2tiles $finest_theirs" \
    "($(ratio $finest_ours $finest_theirs)x; $over_half of $finest tiles over half)"
echo "PNG bytes of every distinct tile: serve $ours, gdal2tiles $theirs ($(ratio $ours $theirs)x)"
