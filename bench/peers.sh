#!/usr/bin/env bash
# Times the whole-program peers (lzop, Python's email) and the peak memory
# of rbhost calls on the inputs that korv_bench generates, so both sides of
# each comparison work on the same bytes.
# Usage: BUILD=build-dir bench/peers.sh OUT_JSON [--quick]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${BUILD:?BUILD must name the benchmark build folder}"
out="${1:?usage: BUILD=dir bench/peers.sh OUT_JSON [--quick]}"
inputs="$(mktemp -d "${TMPDIR:-/tmp}/korv-bench-inputs-XXXXXX")"
trap 'rm -rf "$inputs"' EXIT
"$build/bench/korv_bench" --write-inputs "$inputs"
/usr/bin/python3 "$here/peers.py" "$inputs" "$build" "$out" "${@:2}"
