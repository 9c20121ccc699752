#!/usr/bin/env bash
# Runs every demo script in order against the build in $BUILD.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export BUILD="${BUILD:-$PWD/build}"
for script in demo/[0-9]*.sh; do
  bash "$script"
done
