#!/usr/bin/env bash
# Checks a release package as support staff would meet it: the zip holds one
# folder with exactly the shipped files, every digest of its SHA256SUMS
# verifies, the licence texts are there and say which terms apply, and the
# packaged rbhost.exe, run under Wine beside the packaged DLL with no other
# argument, loads it (33 methods, RBSha1 of abc) and shows the DLL's version
# resource with the expected version.
# usage: check_package.sh ZIP VERSION ARCH   (ARCH: win32 or win64; Wine's
# prefix from WINEPREFIX)
set -euo pipefail
zip="$1"
version="$2"
arch="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
complain() {
  echo "check_package: $*" >&2
  fail=1
}

python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"
folder="$work/$(basename "$zip" .zip)"
expected="KorvelanPlugin.dll LICENSE LICENSING.txt SHA256SUMS compatibility.md install.md korv-keymaker.exe"
expected+=" liblzo2-COPYING liblzo2-copyright rbhost.exe reference.md"
found="$(cd "$work" && find . -type f | sed 's|^\./[^/]*/||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
[[ "$found" == "$expected" ]] || complain "the package holds: $found"
if ! (cd "$folder" && sha256sum --quiet --strict -c SHA256SUMS); then
  complain "the digests of SHA256SUMS do not verify"
fi
[[ "$(wc -l <"$folder/SHA256SUMS")" == 10 ]] || complain "SHA256SUMS does not list the ten other files"
[[ "$(basename "$zip" .zip)" == "KorvelanPlugin-$version-$arch" ]] || complain "the package is named $(basename "$zip")"

# The licence texts: the project's, liblzo2's GPL and Debian's record of it,
# and the terms of the DLL with the source it corresponds to.
grep -q '^MIT License' "$folder/LICENSE" || complain "LICENSE is not the project's licence"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$folder/liblzo2-COPYING" && grep -q 'Version 2, June 1991' "$folder/liblzo2-COPYING" ||
  complain "liblzo2-COPYING is not the GPL version 2"
grep -q '^Upstream-Name: lzo' "$folder/liblzo2-copyright" || complain "liblzo2-copyright is not lzo2's"
grep -q "KorvelanPlugin.dll as distributed in this package is therefore under the" "$folder/LICENSING.txt" ||
  complain "LICENSING.txt does not give the DLL's terms"
grep -q "plug-in $version ($arch)" "$folder/LICENSING.txt" || complain "LICENSING.txt names another version"
grep -qE 'commit [0-9a-f]{40} ' "$folder/LICENSING.txt" || complain "LICENSING.txt names no commit"
grep -qE 'apt-get source lzo2=[0-9]' "$folder/LICENSING.txt" || complain "LICENSING.txt does not say where liblzo2's source is"
! grep -q '@[A-Z_]*@' "$folder/LICENSING.txt" || complain "LICENSING.txt has an unfilled field"

list="$(cd "$folder" && wine ./rbhost.exe list </dev/null 2>&1 | tr -d '\r')"
methods="$(grep -c ' method RB' <<<"$list" || true)"
[[ "$methods" == 33 ]] || complain "the packaged rbhost.exe found $methods methods in the packaged DLL"
module="$(tail -n 1 <<<"$list")"
if [[ "$module" != "module "*"KorvelanPlugin.dll: file version $version.0, product version $version "* ]]; then
  complain "the packaged DLL shows: $module"
fi
sha="$(cd "$folder" && wine ./rbhost.exe call RBSha1 abc </dev/null 2>&1 | tr -d '\r')"
[[ "$sha" == $'result=0\nresultat=A9993E364706816ABA3E25717850C26C9CD0D89D' ]] || complain "RBSha1 abc gave: $sha"

# The exit status follows the result, also through the command prompt, as a
# support script at the practice sees it: 1 after a negative result.
for want in "0 RBSha1 abc" "1 RBSignInit"; do
  read -r code method arg <<<"$want"
  status=0
  (cd "$folder" && wine cmd /c rbhost.exe call $method $arg </dev/null >/dev/null 2>&1) || status=$?
  [[ "$status" == "$code" ]] || complain "rbhost.exe call $method under cmd exits $status, not $code"
done

((fail)) && exit 1
echo "check_package: $(basename "$zip"): eleven files, digests verify, licence texts there, the DLL loads under Wine ($module)"
