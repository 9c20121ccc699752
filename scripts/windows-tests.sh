#!/usr/bin/env bash
# The Windows builds under Wine, 32- and 64-bit: sets up the cross
# toolchains, Wine and liblzo2 (scripts/windows-setup.sh, quick when done
# before), cross-builds the plug-in DLL, rbhost.exe and the test programs of
# each architecture into build-win32/ and build-win64/, checks their export
# and import tables, and runs every test program of both under Wine, each
# architecture in a private, throw-away Wine prefix of its own. Then the
# files as they ship: the release packages of both architectures
# (scripts/package.sh), their contents and digests, messages and attachments
# crossing between the native build and both DLLs, and a second build of the
# packages in another folder that must give the same bytes.
# Exits non-zero when anything fails.
#
#   scripts/windows-tests.sh               build and test all of it
#   scripts/windows-tests.sh --build-only  build the test builds only
#
#   KORV_WIN_JOBS       test programs run at once, and build jobs (default:
#                       the number of CPUs, at most 8)
#   KORV_NATIVE_BUILD   the native build the packages cross with (default
#                       build/ in the repository, built when missing)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cpus="$(nproc)"
jobs="${KORV_WIN_JOBS:-$((cpus < 8 ? cpus : 8))}"
native="${KORV_NATIVE_BUILD:-$root/build}"
build_only=0
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    *) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
  esac
done
start=$SECONDS
declare -A toolchain=([win32]=mingw32 [win64]=mingw64)
declare -A triplet=([win32]=i686-w64-mingw32 [win64]=x86_64-w64-mingw32)

"$root/scripts/windows-setup.sh"

for arch in win32 win64; do
  build="$root/build-$arch"
  echo "== Windows cross build, $arch ($build)"
  cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-${toolchain[$arch]}.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORV_FAULT_INJECTION=ON >/dev/null
  ninja -C "$build" -j "$jobs"
  dll="$build/KorvelanPlugin.dll"
  stripped="$(mktemp)"
  "${triplet[$arch]}-strip" -o "$stripped" "$dll"
  echo "== $arch $(basename "$dll"): $(stat -c %s "$dll") bytes as built, $(stat -c %s "$stripped") bytes stripped"
  rm -f "$stripped"
done
if ((build_only)); then
  echo "== built in $((SECONDS - start)) s"
  exit 0
fi

# A private Wine prefix per architecture for this run only; their
# wineservers go with them.
declare -A wineprefix
for arch in win32 win64; do
  wineprefix[$arch]="$(mktemp -d "${TMPDIR:-/tmp}/korv-wine-$arch.XXXXXX")"
done
export WINEDEBUG=-all
# No Mono or Gecko set-up prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
cleanup() {
  for arch in win32 win64; do
    WINEPREFIX="${wineprefix[$arch]}" wineserver -k >/dev/null 2>&1 || true
    rm -rf "${wineprefix[$arch]}"
  done
}
trap cleanup EXIT
# Runs its arguments with the Wine prefix of an architecture.
in_wine() {  # arch, command...
  local arch="$1"
  shift
  WINEPREFIX="${wineprefix[$arch]}" WINEARCH="$arch" "$@"
}

# One wineserver per prefix for the whole run, and Wine's own services
# started with their output away from ctest: a service that a test program
# started would keep that test's output pipe open, and ctest would wait for
# it forever (test programs run through cmake/wine-run.sh for the same
# reason: the desktop process, which goes away when idle, is started again by
# the first test program that draws).
boot_wine() {  # arch
  local wine_start=$SECONDS
  in_wine "$1" wineserver -p </dev/null >/dev/null 2>&1
  in_wine "$1" wineboot --init </dev/null >/dev/null 2>&1
  echo "   Wine ($1, prefix ${wineprefix[$1]}) ready in $((SECONDS - wine_start)) s"
}

status=0
test_start=$SECONDS
for arch in win32 win64; do
  echo "== test programs under Wine, $arch"
  boot_wine "$arch"
  arch_start=$SECONDS
  in_wine "$arch" ctest --test-dir "$root/build-$arch" --output-on-failure -j "$jobs" --timeout 600 || status=1
  echo "   $arch test programs: $((SECONDS - arch_start)) s"
done

# The files as they ship (Release, no test-only fault switches, the DLL
# stripped) in the release packages: their export and import tables, the
# Windows rbhost loading the DLL beside it under Wine, each package's
# contents and digests.
echo "== the release packages"
package_start=$SECONDS
mapfile -t zips < <("$root/scripts/package.sh")
version="$(cat "$root/build-win32-release/VERSION")"
for i in 0 1; do
  arch=$([[ $i == 0 ]] && echo win32 || echo win64)
  release="$root/build-$arch-release"
  "$root/tests/windows/check_pe.sh" "${triplet[$arch]}-objdump" "$release/KorvelanPlugin.dll" \
      "$release/host/rbhost.exe" "$release/tools/korv-keymaker.exe" >/dev/null || status=1
  in_wine "$arch" "$root/tests/windows/check_package.sh" "${zips[$i]}" "$version" "$arch" || status=1
done
echo "   packages made and checked in $((SECONDS - package_start)) s"

echo "== messages and attachments across the native build and both DLLs"
if [[ ! -x "$native/host/rbhost" || ! -f "$native/KorvelanPlugin.so" ]]; then
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$native" -j "$jobs" korvplugin rbhost korv-keymaker >/dev/null
fi
WINEPREFIX_WIN32="${wineprefix[win32]}" WINEPREFIX_WIN64="${wineprefix[win64]}" \
  "$root/tests/windows/check_crossing.sh" "$native" "$root/build-win32-release" "$root/build-win64-release" ||
  status=1

echo "== the same packages built again in another folder"
rebuild_start=$SECONDS
"$root/tests/windows/check_reproducible.sh" "$root" || status=1
echo "   rebuilt and compared in $((SECONDS - rebuild_start)) s"
echo "== Windows tests: $((SECONDS - test_start)) s under Wine, $((SECONDS - start)) s in all"
exit "$status"
