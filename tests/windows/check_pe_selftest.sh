#!/usr/bin/env bash
# check_pe.sh must refuse the faults it exists for: a stdcall-decorated
# entry (32-bit only: the 64-bit convention has no stdcall), a second
# export, a DLL that needs the shared GCC runtime, one that does not draw
# with the system's GDI, and one of the other architecture.
# usage: check_pe_selftest.sh CXX OBJDUMP
set -euo pipefail
cxx="$1"
objdump="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build() {  # name, source, extra link flags...
  local name="$1" src="$2"
  shift 2
  printf '%s\n' "$src" > "$work/$name.cpp"
  "$cxx" -shared -o "$work/$name.dll" "$work/$name.cpp" "$@"
}

# The drawing calls of the Box control, for every DLL but "nogdi".
draw='#include <windows.h>
void Draw(HDC dc) {
  RECT r; SetRect(&r, 0, 0, 2, 2);
  HBRUSH b = CreateSolidBrush(0); HPEN p = CreatePen(PS_SOLID, 1, 0);
  FillRect(dc, &r, b); FrameRect(dc, &r, b);
  HGDIOBJ old = SelectObject(dc, p); MoveToEx(dc, 0, 0, nullptr); LineTo(dc, 1, 1); SelectObject(dc, old);
  DeleteObject(b); DeleteObject(p);
}'
gdi=(-lgdi32 -luser32)
build good "$draw"'
extern "C" __declspec(dllexport) void __cdecl REALPluginMain(void* p) { Draw(static_cast<HDC>(p)); }' -static "${gdi[@]}"
build stdcall "$draw"'
extern "C" __declspec(dllexport) void __stdcall REALPluginMain(void* p) { Draw(static_cast<HDC>(p)); }' -static "${gdi[@]}"
build twoexports "$draw"'
extern "C" __declspec(dllexport) void REALPluginMain(void* p) { Draw(static_cast<HDC>(p)); }
extern "C" __declspec(dllexport) int Extra() { return 1; }' -static "${gdi[@]}"
build sharedruntime "$draw"'
#include <string>
extern "C" __declspec(dllexport) void REALPluginMain(void* p) { static std::string s; s += static_cast<char*>(p); Draw(nullptr); }' \
  -shared-libgcc "${gdi[@]}"
build nogdi 'extern "C" __declspec(dllexport) void __cdecl REALPluginMain(void*) {}' -static
bad_dlls=(twoexports sharedruntime nogdi otherarch)
if [[ "$(basename "$objdump")" == *x86_64* ]]; then
  other=i686-w64-mingw32-g++-posix
else
  other=x86_64-w64-mingw32-g++-posix
  bad_dlls+=(stdcall)
fi
printf '%s\n' "$draw"'
extern "C" __declspec(dllexport) void REALPluginMain(void* p) { Draw(static_cast<HDC>(p)); }' > "$work/otherarch.cpp"
"$other" -shared -o "$work/otherarch.dll" "$work/otherarch.cpp" -static "${gdi[@]}"

fail=0
"$here/check_pe.sh" "$objdump" "$work/good.dll" >/dev/null || { echo "sound DLL refused"; fail=1; }
for bad in "${bad_dlls[@]}"; do
  if "$here/check_pe.sh" "$objdump" "$work/$bad.dll" >/dev/null 2>&1; then
    echo "check_pe.sh accepted the $bad DLL"
    fail=1
  fi
done
((fail == 0)) && echo "check_pe.sh refuses ${bad_dlls[*]} DLLs"
exit "$fail"
