#!/usr/bin/env bash
# The release packages: builds the DLL as it ships for each architecture
# (scripts/build-dll.sh win32 and win64) and makes
# dist/KorvelanPlugin-<version>-win32.zip and -win64.zip, each one folder of
# the same name holding that architecture's KorvelanPlugin.dll, rbhost.exe
# and korv-keymaker.exe, the documents (reference.md, compatibility.md,
# install.md), the licence texts (LICENSE, the project's; LICENSING.txt,
# which terms apply to what and where the corresponding source is;
# liblzo2-COPYING and liblzo2-copyright, those of Debian's lzo2 package the
# DLL links) and SHA256SUMS (the digest of each other file). The version is
# the project version of CMakeLists.txt. Prints the zips' paths, win32 first.
#
# The same commit gives the same zips, byte for byte: the programs carry no
# time and no folder name, the entries are sorted and carry the time of the
# last commit.
#
#   SOURCE_DATE_EPOCH   the entries' time (default: the last commit's)
#   KORV_SOURCE_COMMIT  the commit LICENSING.txt names (default: HEAD's)
#   KORV_WIN_DEPS       where the cross-built liblzo2 lives (see windows-setup.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${KORV_WIN_DEPS:-/var/cache/korv-win}"
stamp="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}"
commit="${KORV_SOURCE_COMMIT:-$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$root/dist"

# Both architectures build at once.
pids=()
for arch in win32 win64; do
  KORV_DLL_BUILD="$root/build-$arch-release" "$root/scripts/build-dll.sh" "$arch" >/dev/null &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid"
done

for arch in win32 win64; do
  case "$arch" in
    win32) prefix="$deps/prefix" ;;
    win64) prefix="$deps/prefix-x86_64" ;;
  esac
  release="$root/build-$arch-release"
  version="$(cat "$release/VERSION")"
  lzo="$(sed 's/\.dsc$//' "$prefix/.lzo2-version")"   # lzo2_2.10-2
  lzo_version="${lzo#lzo2_}"
  name="KorvelanPlugin-$version-$arch"
  folder="$stage/$name"
  mkdir "$folder"
  cp "$release/KorvelanPlugin.dll" "$release/host/rbhost.exe" "$release/tools/korv-keymaker.exe" \
     "$root/docs/reference.md" "$root/docs/compatibility.md" "$root/docs/install.md" \
     "$root/LICENSE" "$folder/"
  cp "$prefix/share/lzo2/COPYING" "$folder/liblzo2-COPYING"
  cp "$prefix/share/lzo2/copyright" "$folder/liblzo2-copyright"
  sed -e "s|@VERSION@|$version|g" -e "s|@ARCH@|$arch|g" -e "s|@COMMIT@|$commit|g" \
      -e "s|@LZO_VERSION@|$lzo_version|g" "$root/scripts/LICENSING.txt.in" >"$folder/LICENSING.txt"
  (cd "$folder" && LC_ALL=C ls | grep -vx SHA256SUMS | xargs sha256sum >SHA256SUMS)

  zip="$root/dist/$name.zip"
  python3 - "$folder" "$zip" "$stamp" <<'PY'
import os, sys, time, zipfile
folder, out, stamp = sys.argv[1], sys.argv[2], int(sys.argv[3])
when = time.gmtime(max(stamp, 315532800))[:6]  # zip times start in 1980
top = os.path.basename(folder)
with zipfile.ZipFile(out + ".part", "w") as z:
    for name in sorted(os.listdir(folder)):
        info = zipfile.ZipInfo(top + "/" + name, date_time=when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # the same header whatever system packs it
        info.external_attr = 0o644 << 16
        with open(os.path.join(folder, name), "rb") as f:
            z.writestr(info, f.read())
os.replace(out + ".part", out)
PY
  echo "$zip"
done
