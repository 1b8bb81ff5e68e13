#!/usr/bin/env bash
# Old and new side by side in one run: the tile benchmarks of two build trees, and, given an
# input raster, the CPU of `pyramid --levels TOP-TOP` and `--levels 1-TOP` with each tree's
# tessellor-cli, and what the lower levels add over the top. Runs alternate between the builds,
# ROUNDS times; medians are printed. JOBS sets the pyramid's --jobs (1 unless given; "all"
# leaves the choice to tessellor-cli, every core).
#
#   bench/compare_builds.sh OLD_BUILD NEW_BUILD [INPUT [TOP]]
#
# e.g. an old commit built with `git worktree add /tmp/old COMMIT && cmake -S /tmp/old -B
# /tmp/old/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo`, targets tessellor-bench and
# tessellor-cli.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_BUILD NEW_BUILD [INPUT [TOP]]" >&2
  exit 2
fi
old=$1 new=$2 input=${3:-} top=${4:-7}
rounds=${ROUNDS:-3}
jobs=(--jobs "${JOBS:-1}")
[ "${JOBS:-}" = all ] && jobs=()
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

echo "processor: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs"
echo

benchmarks='BM_EncodeTile/0|BM_DecodeTile$|BM_DecodeTileLibpng'
for round in $(seq "$rounds"); do
  for side in old new; do
    tree=$old
    [ "$side" = new ] && tree=$new
    "$tree/bench/tessellor-bench" --benchmark_filter="$benchmarks" --benchmark_min_time=1 2>/dev/null |
      awk -v side="$side" '/^BM_/ {print side, $1, $4 * ($5 == "ms" ? 1000 : ($5 == "us" ? 1 : 0.001))}' \
        >>"$work/bench"
  done
done
printf '%-22s %12s %12s\n' "CPU per call (us)" old new
for name in BM_EncodeTile/0 BM_DecodeTile BM_DecodeTileLibpng; do
  o=$(awk -v n="$name" '$1 == "old" && $2 == n {print $3}' "$work/bench" | median)
  n=$(awk -v n="$name" '$1 == "new" && $2 == n {print $3}' "$work/bench" | median)
  printf '%-22s %12.1f %12.1f\n' "$name" "$o" "$n"
  eval "${name//[^A-Za-z]/_}_old=$o ${name//[^A-Za-z]/_}_new=$n"
done
awk -v a="$BM_DecodeTileLibpng_old" -v b="$BM_DecodeTile_old" -v c="$BM_DecodeTileLibpng_new" -v d="$BM_DecodeTile_new" \
  'BEGIN {printf "%-22s %11.1fx %11.1fx\n", "libpng / ours", a / b, c / d}'

[ -n "$input" ] || exit 0
echo
for round in $(seq "$rounds"); do
  for side in old new; do
    tree=$old
    [ "$side" = new ] && tree=$new
    for levels in "$top-$top" "1-$top"; do
      /usr/bin/time -f "$side $levels %U %S" -o "$work/time" \
        "$tree/tools/tessellor-cli" pyramid "$input" --levels "$levels" "${jobs[@]}" --quiet -o "$work/$side" >/dev/null
      cat "$work/time" >>"$work/pyramid"
      [ "$round" = 1 ] && [ "$levels" = "1-$top" ] && du -cb "$work/$side"[0-9][0-9].dat | tail -1 | cut -f1 >"$work/$side.bytes"
    done
  done
done
printf '%-22s %12s %12s\n' "pyramid CPU (s)" old new
for levels in "$top-$top" "1-$top"; do
  o=$(awk -v l="$levels" '$1 == "old" && $2 == l {print $3 + $4}' "$work/pyramid" | median)
  n=$(awk -v l="$levels" '$1 == "new" && $2 == l {print $3 + $4}' "$work/pyramid" | median)
  printf '%-22s %12.2f %12.2f\n' "--levels $levels" "$o" "$n"
  eval "levels_${levels//-/_}_old=$o levels_${levels//-/_}_new=$n"
done
eval "o_all=\$levels_1_${top}_old n_all=\$levels_1_${top}_new o_top=\$levels_${top}_${top}_old n_top=\$levels_${top}_${top}_new"
awk -v a="$o_all" -v b="$o_top" -v c="$n_all" -v d="$n_top" 'BEGIN {printf "%-22s %11.2fx %11.2fx\n", "1-TOP / TOP-TOP", a / b, c / d}'
# What the lower levels add over the top alone, whatever the top costs.
awk -v a="$o_all" -v b="$o_top" -v c="$n_all" -v d="$n_top" 'BEGIN {printf "%-22s %12.2f %12.2f\n", "lower levels add (s)", a - b, c - d}'
printf '%-22s %12s %12s\n' "bytes of all levels" "$(cat "$work/old.bytes")" "$(cat "$work/new.bytes")"
