#!/usr/bin/env bash
# One commit builds to the same bytes: the sources of ROOT are copied to
# another folder (another path, another length) and the release packages
# are made there again, later; the DLLs, rbhost.exe, korv-keymaker.exe and
# zips must equal those that ROOT's scripts/package.sh made, byte for byte.
# usage: check_reproducible.sh ROOT   (after ROOT/scripts/package.sh)
set -euo pipefail
root="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/korv-rebuild.XXXXXX")"
trap 'rm -rf "$work"' EXIT
copy="$work/another/checkout"
mkdir -p "$copy"
# The files of the commit and any not yet committed, without build folders.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy")
# What the original took from its git history.
SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)" \
KORV_SOURCE_COMMIT="$(git -C "$root" rev-parse HEAD)" \
  "$copy/scripts/package.sh" >/dev/null

fail=0
compared=0
for arch in win32 win64; do
  for file in KorvelanPlugin.dll host/rbhost.exe tools/korv-keymaker.exe; do
    a="$root/build-$arch-release/$file" b="$copy/build-$arch-release/$file"
    compared=$((compared + 1))
    cmp "$a" "$b" >&2 || { echo "check_reproducible: $arch $file differs between the two builds" >&2; fail=1; }
  done
done
version="$(cat "$root/build-win32-release/VERSION")"
for zip in "$root/dist/KorvelanPlugin-$version-win32.zip" "$root/dist/KorvelanPlugin-$version-win64.zip"; do
  compared=$((compared + 1))
  cmp "$zip" "$copy/dist/$(basename "$zip")" >&2 ||
    { echo "check_reproducible: $(basename "$zip") differs between the two builds" >&2; fail=1; }
done
((fail)) && exit 1
echo "check_reproducible: $compared files byte-identical from $root and $copy"
