#!/usr/bin/env bash
# Checks a release package as support staff would meet it: the zip holds one
# folder with exactly the shipped files, every digest of its SHA256SUMS
# verifies, and the packaged rbhost.exe, run under Wine beside the packaged
# DLL with no other argument, loads it (33 methods, RBSha1 of abc) and shows
# the DLL's version resource with the expected version.
# usage: check_package.sh ZIP VERSION
set -euo pipefail
zip="$1"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
complain() {
  echo "check_package: $*" >&2
  fail=1
}

python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"
folder="$work/$(basename "$zip" .zip)"
expected="KorvelanPlugin.dll SHA256SUMS compatibility.md korv-keymaker.exe rbhost.exe reference.md"
found="$(cd "$work" && find . -type f | sed 's|^\./[^/]*/||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
[[ "$found" == "$expected" ]] || complain "the package holds: $found"
if ! (cd "$folder" && sha256sum --quiet --strict -c SHA256SUMS); then
  complain "the digests of SHA256SUMS do not verify"
fi
[[ "$(wc -l <"$folder/SHA256SUMS")" == 5 ]] || complain "SHA256SUMS does not list the five files"

list="$(cd "$folder" && wine ./rbhost.exe list </dev/null 2>&1 | tr -d '\r')"
methods="$(grep -c ' method RB' <<<"$list" || true)"
[[ "$methods" == 33 ]] || complain "the packaged rbhost.exe found $methods methods in the packaged DLL"
module="$(tail -n 1 <<<"$list")"
if [[ "$module" != "module "*"KorvelanPlugin.dll: file version $version.0, product version $version "* ]]; then
  complain "the packaged DLL shows: $module"
fi
sha="$(cd "$folder" && wine ./rbhost.exe call RBSha1 abc </dev/null 2>&1 | tr -d '\r')"
[[ "$sha" == $'result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D' ]] || complain "RBSha1 abc gave: $sha"

((fail)) && exit 1
echo "check_package: $(basename "$zip"): six files, digests verify, the DLL loads under Wine ($module)"
