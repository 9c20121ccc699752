#!/usr/bin/env bash
# Builds the plug-in for 32-bit Windows as it ships: KorvelanPlugin.dll in
# Release form, without the test-only fault switches, stripped of its symbols,
# with the Windows rbhost.exe and korv-keymaker.exe beside it. Sets up the
# cross toolchain and liblzo2 first (scripts/windows-setup.sh, quick when done
# before). Prints where the DLL is.
#
#   KORV_DLL_BUILD   build folder (default build-win32-release in the repository)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORV_DLL_BUILD:-$root/build-win32-release}"
cpus="$(nproc)"
jobs="${KORV_WIN_JOBS:-$((cpus < 8 ? cpus : 8))}"

"$root/scripts/windows-setup.sh"

cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DKORV_FAULT_INJECTION=OFF -DKORV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j "$jobs" korvplugin rbhost korv-keymaker >/dev/null
dll="$build/KorvelanPlugin.dll"
i686-w64-mingw32-strip --strip-unneeded "$dll"
echo "$dll ($(stat -c %s "$dll") bytes)"
