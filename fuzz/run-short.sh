#!/usr/bin/env bash
# Builds every libFuzzer harness with clang (ASan + UBSan) and runs each for
# a short time (FUZZ_SECONDS, default 30) from its corpus under fuzz/corpus/.
# A crash fails the run; the crashing input is kept under fuzz/corpus/<name>/
# as crash-* for a regression test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${FUZZ_SECONDS:-30}"
shopt -s nullglob
harnesses=(fuzz/*_fuzz.cpp)
if ((${#harnesses[@]} == 0)); then
  echo "no fuzz harnesses"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORV_BUILD_FUZZ=ON -DKORV_SANITIZE=ON -DKORV_BUILD_TESTS=OFF >/dev/null
ninja -C build-fuzz $(for h in "${harnesses[@]}"; do basename "$h" .cpp; done)
pids=()
for h in "${harnesses[@]}"; do
  name="$(basename "$h" .cpp)"
  corpus="fuzz/corpus/$name"
  mkdir -p "$corpus"
  work="$(mktemp -d)"
  mkdir -p "$work/new"
  (
    cd "$work"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
      "$OLDPWD/build-fuzz/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$OLDPWD/$corpus/" "$work/new" "$OLDPWD/$corpus" >"$work/log" 2>&1 \
      || { echo "FUZZ FAILURE: $name"; tail -40 "$work/log"; exit 1; }
    echo "fuzz $name: $(grep -E 'stat::number_of_executed_units' "$work/log" | awk '{print $2}') runs in ${seconds}s"
    rm -rf "$work"
  ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
