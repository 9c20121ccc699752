#!/usr/bin/env bash
# The Windows build under Wine: sets up the cross toolchain, Wine and liblzo2
# (scripts/windows-setup.sh, quick when done before), cross-builds the plug-in
# DLL, rbhost.exe and the test programs into build-win32/, checks the DLL's
# export and import tables, and runs every test program under Wine in a
# private, throw-away Wine prefix. Exits non-zero when anything fails.
#
#   scripts/windows-tests.sh               build and test (the test build, then
#                                          the DLL as it ships: scripts/build-dll.sh,
#                                          and the release package: scripts/package.sh)
#   scripts/windows-tests.sh --build-only  build the test build only
#
#   KORV_WIN_BUILD   build folder (default build-win32 in the repository)
#   KORV_WIN_JOBS    test programs run at once, and build jobs (default: the
#                    number of CPUs, at most 8)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORV_WIN_BUILD:-$root/build-win32}"
cpus="$(nproc)"
jobs="${KORV_WIN_JOBS:-$((cpus < 8 ? cpus : 8))}"
build_only=0
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    *) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
  esac
done
start=$SECONDS

"$root/scripts/windows-setup.sh"

echo "== Windows cross build ($build)"
cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORV_FAULT_INJECTION=ON >/dev/null
ninja -C "$build" -j "$jobs"

dll="$build/KorvelanPlugin.dll"
stripped="$(mktemp)"
i686-w64-mingw32-strip -o "$stripped" "$dll"
echo "== $(basename "$dll"): $(stat -c %s "$dll") bytes as built, $(stat -c %s "$stripped") bytes stripped"
rm -f "$stripped"
if ((build_only)); then
  echo "== built in $((SECONDS - start)) s: $dll"
  exit 0
fi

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
# One wineserver for the whole run, and Wine's own services started now with
# their output away from ctest: a service that a test program started would
# keep that test's output pipe open, and ctest would wait for it forever.
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1
echo "   Wine ready in $((SECONDS - wine_start)) s"

echo "== test programs under Wine"
test_start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || status=$?

# The DLL as it ships (Release, no test-only fault switches, stripped): its
# export and import tables, and the Windows rbhost loading it under Wine.
echo "== the DLL as it ships"
ship="$("$root/scripts/build-dll.sh" | tail -n 1)"
echo "   $ship"
release="${KORV_DLL_BUILD:-$root/build-win32-release}"
"$root/tests/windows/check_pe.sh" i686-w64-mingw32-objdump "$release/KorvelanPlugin.dll" \
    "$release/host/rbhost.exe" "$release/tools/korv-keymaker.exe" >/dev/null || status=1
rbhost() { wine "$release/host/rbhost.exe" --plugin "$release/KorvelanPlugin.dll" "$@" </dev/null 2>&1; }
methods="$(rbhost list | grep -c ' method RB' || true)"
sha="$(rbhost call RBSha1 abc)"
if [[ "$methods" != 33 || "$sha" != $'result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D' ]]; then
  echo "windows-tests: the shipping DLL answers wrongly under Wine ($methods methods; RBSha1: $sha)" >&2
  status=1
else
  echo "   loads under Wine: 33 methods, RBSha1 of abc as expected"
fi

# The release package made from the same sources: its contents, its digests,
# and its DLL loaded by its rbhost.exe under Wine.
echo "== the release package"
zip="$("$root/scripts/package.sh" | tail -n 1)"
"$root/tests/windows/check_package.sh" "$zip" "$(cat "$release/VERSION")" || status=1
echo "== Windows tests: $((SECONDS - test_start)) s under Wine, $((SECONDS - start)) s in all"
exit "$status"
