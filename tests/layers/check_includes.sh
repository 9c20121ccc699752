#!/usr/bin/env bash
# The include graph follows the layers: a file of a layer includes headers of
# its own layer and of the layers below it only.
#
#   check_includes.sh ROOT LAYER:BELOW,BELOW ...
#
# The layer map is the one the build links by (KORV_LAYER_MAP). Folders that
# are not layers (plugin/, host/, tools/, tests/, ...) sit above them all and
# are not checked; a layer that includes one of them breaks the rule too.
set -euo pipefail
root="$1"
shift

declare -A below=()
layers=()
for entry in "$@"; do
  layer="${entry%%:*}"
  layers+=("$layer")
  below["$layer"]="$(tr ',' ' ' <<<"${entry#*:}")"
done

# Every layer a layer may include: itself and everything below, transitively.
allowed() {
  local seen=" $1 " todo=("$1") next lower
  while ((${#todo[@]})); do
    next="${todo[0]}"
    todo=("${todo[@]:1}")
    for lower in ${below[$next]}; do
      if [[ "$seen" != *" $lower "* ]]; then
        seen+="$lower "
        todo+=("$lower")
      fi
    done
  done
  echo "$seen"
}

status=0
for layer in "${layers[@]}"; do
  [[ -d "$root/$layer" ]] || continue
  ok="$(allowed "$layer")"
  while IFS= read -r line; do
    file="${line%%:*}"
    header="$(sed -E 's/.*#include[[:space:]]*"([^"]*)".*/\1/' <<<"${line#*:}")"
    [[ "$header" == */* ]] || continue  # beside the file: its own layer
    folder="${header%%/*}"
    if [[ "$ok" != *" $folder "* ]]; then
      echo "${file#"$root"/}: includes $header, above the layer $layer"
      status=1
    fi
  done < <(grep -EH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$layer"/*.h "$root/$layer"/*.cpp 2>/dev/null || true)
done
if ((status == 0)); then echo "includes follow the layers"; fi
exit "$status"
