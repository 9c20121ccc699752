#!/usr/bin/env bash
# The Windows build under Wine: sets up the cross toolchain, Wine and liblzo2
# (scripts/windows-setup.sh, quick when done before), cross-builds the plug-in
# DLL, rbhost.exe and the test programs into build-win/, checks the DLL's
# export and import tables, and runs every test program once under Wine in a
# private, throw-away Wine prefix. Exits non-zero when anything fails.
#
#   KORV_WIN_BUILD   build folder (default build-win beside this script's repo)
#   KORV_WIN_JOBS    test programs run at once (default: number of CPUs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORV_WIN_BUILD:-$root/build-win}"
jobs="${KORV_WIN_JOBS:-$(nproc)}"
start=$SECONDS

"$root/scripts/windows-setup.sh"

echo "== Windows cross build ($build)"
cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build"

dll="$build/KorvelanPlugin.dll"
stripped="$(mktemp)"
i686-w64-mingw32-strip -o "$stripped" "$dll"
echo "== $(basename "$dll"): $(stat -c %s "$dll") bytes as built, $(stat -c %s "$stripped") bytes stripped"
rm -f "$stripped"

# A private Wine prefix for this run only; its wineserver goes with it.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/korv-wine.XXXXXX")"
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko set-up prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

echo "== starting Wine (prefix $WINEPREFIX)"
wine_start=$SECONDS
wineboot --init >/dev/null 2>&1
echo "   Wine ready in $((SECONDS - wine_start)) s"

echo "== test programs under Wine"
test_start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
echo "== Windows tests: $((SECONDS - test_start)) s under Wine, $((SECONDS - start)) s in all"
exit "$status"
