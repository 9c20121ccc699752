#!/usr/bin/env bash
# The release package: builds the DLL as it ships (scripts/build-dll.sh) and
# makes dist/KorvelanPlugin-<version>-win32.zip, one folder of the same name
# holding KorvelanPlugin.dll, rbhost.exe, korv-keymaker.exe, reference.md,
# compatibility.md and SHA256SUMS (the digest of each other file). The
# version is the project version of CMakeLists.txt. Entries carry the time of
# the last commit (or SOURCE_DATE_EPOCH), so the same sources give the same
# zip. Prints the zip's path.
#
#   KORV_DLL_BUILD   build folder (default build-win32-release in the repository)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
release="${KORV_DLL_BUILD:-$root/build-win32-release}"

"$root/scripts/build-dll.sh" >/dev/null
version="$(cat "$release/VERSION")"
name="KorvelanPlugin-$version-win32"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$release/KorvelanPlugin.dll" "$release/host/rbhost.exe" "$release/tools/korv-keymaker.exe" \
   "$root/docs/reference.md" "$root/docs/compatibility.md" "$stage/$name/"
(cd "$stage/$name" && sha256sum KorvelanPlugin.dll rbhost.exe korv-keymaker.exe reference.md compatibility.md \
   >SHA256SUMS)

stamp="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}"
mkdir -p "$root/dist"
zip="$root/dist/$name.zip"
python3 - "$stage/$name" "$zip" "$stamp" <<'PY'
import os, sys, time, zipfile
folder, out, stamp = sys.argv[1], sys.argv[2], int(sys.argv[3])
when = time.gmtime(max(stamp, 315532800))[:6]  # zip times start in 1980
top = os.path.basename(folder)
with zipfile.ZipFile(out + ".part", "w") as z:
    for name in sorted(os.listdir(folder)):
        info = zipfile.ZipInfo(top + "/" + name, date_time=when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(os.path.join(folder, name), "rb") as f:
            z.writestr(info, f.read())
os.replace(out + ".part", out)
PY
echo "$zip"
