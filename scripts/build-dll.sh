#!/usr/bin/env bash
# Builds the plug-in for Windows as it ships, 32-bit (win32, the default) or
# 64-bit (win64): KorvelanPlugin.dll in Release form, without the test-only
# fault switches, stripped of its symbols, with the Windows rbhost.exe and
# korv-keymaker.exe beside it. Sets up the cross toolchains and liblzo2 first
# (scripts/windows-setup.sh, quick when done before). Prints where the DLL is.
#
#   scripts/build-dll.sh [win32|win64]
#
#   KORV_DLL_BUILD   build folder (default build-<arch>-release in the repository)
#
# The files carry no time and no folder name (see the toolchain files), so
# one commit gives the same bytes in any folder at any time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="${1:-win32}"
case "$arch" in
  win32) toolchain=mingw32 ;;
  win64) toolchain=mingw64 ;;
  *) echo "usage: $0 [win32|win64]" >&2; exit 2 ;;
esac
build="${KORV_DLL_BUILD:-$root/build-$arch-release}"
cpus="$(nproc)"
jobs="${KORV_WIN_JOBS:-$((cpus < 8 ? cpus : 8))}"

"$root/scripts/windows-setup.sh"

cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DKORV_FAULT_INJECTION=OFF -DKORV_BUILD_TESTS=OFF \
      -DCMAKE_MODULE_LINKER_FLAGS_RELEASE=-s >/dev/null
# The DLL is stripped by the linker: strip(1) would stamp the time into it.
ninja -C "$build" -j "$jobs" korvplugin rbhost korv-keymaker >/dev/null
dll="$build/KorvelanPlugin.dll"
echo "$dll ($(stat -c %s "$dll") bytes)"
