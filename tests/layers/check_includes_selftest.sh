#!/usr/bin/env bash
# The include check refuses what it is for: a small tree whose lower layer
# includes a header of the layer above must fail it, the same tree without
# that include must pass.
set -euo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/low" "$tree/high" "$tree/plugin"
printf '#include "low/a.h"\n' >"$tree/low/a.cpp"
printf '#include "low/a.h"\n#include "high/b.h"\n' >"$tree/high/b.cpp"
map=("low:" "high:low")

"$check" "$tree" "${map[@]}" >/dev/null || { echo "a sound tree was refused"; exit 1; }
for upward in '#include "high/b.h"' '#  include "plugin/c.h"'; do
  printf '%s\n' "$upward" >"$tree/low/bad.h"
  if "$check" "$tree" "${map[@]}" >/dev/null; then
    echo "not caught: low/bad.h with $upward"
    exit 1
  fi
done
echo "an include running up a layer is caught"
