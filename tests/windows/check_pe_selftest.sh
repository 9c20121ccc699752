#!/usr/bin/env bash
# check_pe.sh must refuse the faults it exists for: a stdcall-decorated
# entry, a second export, and a DLL that needs the shared GCC runtime.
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

build good 'extern "C" __declspec(dllexport) void __cdecl REALPluginMain(void*) {}' -static
build stdcall 'extern "C" __declspec(dllexport) void __stdcall REALPluginMain(void*) {}' -static
build twoexports 'extern "C" __declspec(dllexport) void REALPluginMain(void*) {}
extern "C" __declspec(dllexport) int Extra() { return 1; }' -static
build sharedruntime '#include <string>
extern "C" __declspec(dllexport) void REALPluginMain(void* p) { static std::string s; s += static_cast<char*>(p); }' \
  -shared-libgcc

fail=0
"$here/check_pe.sh" "$objdump" "$work/good.dll" >/dev/null || { echo "sound DLL refused"; fail=1; }
for bad in stdcall twoexports sharedruntime; do
  if "$here/check_pe.sh" "$objdump" "$work/$bad.dll" >/dev/null 2>&1; then
    echo "check_pe.sh accepted the $bad DLL"
    fail=1
  fi
done
((fail == 0)) && echo "check_pe.sh refuses decorated, extra and runtime-dependent DLLs"
exit "$fail"
