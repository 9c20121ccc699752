#!/usr/bin/env bash
# The whole test suite: the native build, the same suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short libFuzzer run of
# every harness, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
jobs="$(nproc)"
scripts/install-deps.sh

echo "== native build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORV_FAULT_INJECTION=ON >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== ASan + UBSan build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORV_SANITIZE=ON -DKORV_FAULT_INJECTION=ON >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz harnesses (short run each)"
fuzz/run-short.sh

if [[ -x scripts/windows-tests.sh && "${KORV_SKIP_WINDOWS:-0}" != 1 ]]; then
  echo "== Windows build under Wine"
  scripts/windows-tests.sh
fi
echo "== all test stages passed"
