#!/usr/bin/env bash
# Checks the PE files of the Windows build the way a plain Windows machine
# would see them:
#   - the plug-in DLL and every program are images of the objdump's
#     architecture (i386 for i686-w64-mingw32-objdump, x86-64 for
#     x86_64-w64-mingw32-objdump);
#   - the DLL exports exactly one name, REALPluginMain, undecorated (no
#     leading "_", no "@4" of stdcall);
#   - the DLL and every program import system DLLs only (the GCC runtime,
#     libstdc++, winpthread and liblzo2 are linked in statically);
#   - the Box control draws with the system's own GDI and USER calls: the
#     DLL imports each of them from gdi32.dll or user32.dll.
# usage: check_pe.sh OBJDUMP PLUGIN.dll [PROGRAM.exe ...]
set -euo pipefail
objdump="$1"
dll="$2"
shift 2

# DLLs that every Windows installation has in its system folder.
system_dlls="kernel32.dll user32.dll gdi32.dll msvcrt.dll advapi32.dll bcrypt.dll
             shell32.dll ole32.dll oleaut32.dll ws2_32.dll shlwapi.dll version.dll"

fail=0
complain() {
  echo "check_pe: $*" >&2
  fail=1
}

case "$(basename "$objdump")" in
  *x86_64*) format=pei-x86-64 ;;
  *) format=pei-i386 ;;
esac
headers="$("$objdump" -p "$dll")"
for pe in "$dll" "$@"; do
  if ! "$objdump" -f "$pe" | grep -q "file format $format\$"; then
    complain "$pe is not a $format image"
  fi
done

# Names of the export name table: the lines after "[Ordinal/Name Pointer] Table".
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
                on && /^[[:space:]]*\[/ {print $NF; next}
                on {on=0}' <<<"$headers")"
if [[ "$exports" != "REALPluginMain" ]]; then
  complain "$dll must export exactly REALPluginMain, it exports:"
  echo "${exports:-<nothing>}" >&2
fi
if ! grep -qE 'Export Address Table[[:space:]]+0+1$' <<<"$headers"; then
  complain "$dll has more than one export address"
fi

# Import table per DLL: "dll-name member" lines.
imported_members() {
  "$objdump" -p "$1" | awk '/DLL Name:/ {dll = tolower($3); next}
                            dll != "" && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print dll, $3}
                            /^[[:space:]]*$/ {dll = ""}'
}
members="$(imported_members "$dll")"
for call in gdi32.dll:CreateSolidBrush gdi32.dll:CreatePen gdi32.dll:SelectObject gdi32.dll:MoveToEx \
            gdi32.dll:LineTo gdi32.dll:DeleteObject user32.dll:SetRect user32.dll:FillRect user32.dll:FrameRect; do
  if ! grep -qx -- "${call%%:*} ${call#*:}" <<<"$members"; then
    complain "$(basename "$dll") does not import ${call#*:} from ${call%%:*}"
  fi
done

for pe in "$dll" "$@"; do
  imports="$("$objdump" -p "$pe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)"
  for name in $imports; do
    if ! grep -qwF -- "$name" <<<"$system_dlls"; then
      complain "$(basename "$pe") imports $name, which is not a system DLL"
    fi
  done
  echo "$(basename "$pe"): imports" $imports
done

if ((fail)); then
  exit 1
fi
echo "check_pe: $(basename "$dll") exports only REALPluginMain, draws with GDI; system DLLs only"
