#!/usr/bin/env bash
# The folders of the sources in the order they build on each other, lowest first; the folders
# of one line never include each other. A file may include only its own folder and the lines
# above it. Prints each include that breaks this and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(
  "platform mapformat"
  "geo"
  "mapcanvas"
  "mapserver mapcheck"
  "mapwriter"
  "gdal viewer"
  "tools"
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
for folder in "${!rank[@]}"; do
  while IFS=: read -r file line include; do
    target=${include#*\"}
    target=${target%%/*}
    [ -n "${rank[$target]+set}" ] || continue
    if [ "$target" != "$folder" ] && [ "${rank[$target]}" -ge "${rank[$folder]}" ]; then
      echo "$file:$line: $folder/ may not include $target/ (scripts/check_layers.sh gives the order)"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "$folder" || true)
done
exit $status
