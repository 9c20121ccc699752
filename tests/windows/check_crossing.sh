#!/usr/bin/env bash
# Messages and attachments cross between the three builds both ways: each of
# the native build, the 32-bit DLL and the 64-bit DLL (each through its own
# rbhost, the Windows ones under Wine) encrypts a message and an attachment
# file that each of the other two decrypts back to the same bytes. All use
# one key folder, whose keys move on with every encryption.
# usage: check_crossing.sh NATIVE_BUILD WIN32_BUILD WIN64_BUILD
#   WINEPREFIX_WIN32, WINEPREFIX_WIN64: the Wine prefix of each architecture
#   (default: WINEPREFIX)
set -euo pipefail
declare -A build=([native]="$(cd "$1" && pwd)" [win32]="$(cd "$2" && pwd)" [win64]="$(cd "$3" && pwd)")
declare -A prefix=([win32]="${WINEPREFIX_WIN32:-${WINEPREFIX:-}}" [win64]="${WINEPREFIX_WIN64:-${WINEPREFIX:-}}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
complain() {
  echo "check_crossing: $*" >&2
  fail=1
}

# A path as the build's rbhost takes it: Wine's Z: drive is the Unix root.
path_for() {  # build, path
  if [[ "$1" == native ]]; then
    printf '%s' "$2"
  else
    local p="Z:$2"
    printf '%s' "${p//\//\\}"
  fi
}
rbhost() {  # build, rbhost arguments...
  local b="$1"
  shift
  if [[ "$b" == native ]]; then
    "${build[native]}/host/rbhost" --plugin "${build[native]}/KorvelanPlugin.so" "$@" </dev/null
  else
    WINEPREFIX="${prefix[$b]}" wine "${build[$b]}/host/rbhost.exe" \
      --plugin "$(path_for "$b" "${build[$b]}/KorvelanPlugin.dll")" "$@" </dev/null | tr -d '\r'
  fi
}

keys="$work/cabinet/"
year="$(date +%Y)"
for owner in Master DUPONT MARTIN; do
  "${build[native]}/tools/korv-keymaker" make "$keys" "$owner" "$year" 1048576 >/dev/null
done
# Windows-1252 accents and CR LF line ends; a text file and an
# incompressible binary one.
printf 'Cher confr\xe8re,\r\nR\xe9sultats de Mme L\xe9a No\xebl.\r\nDr Dupont\r\n' >"$work/body.txt"
mkdir "$work/envoi"
printf 'compte rendu\r\n%.0s' {1..400} >"$work/envoi/compte-rendu.txt"
head -c 70000 /dev/urandom >"$work/envoi/radio.jpg"

pairs=0
for from in native win32 win64; do
  for to in native win32 win64; do
    [[ "$from" == "$to" ]] && continue
    case="$work/$from-$to"
    mkdir -p "$case/recu"
    # The message.
    first="$(rbhost "$from" --save "resultat=$(path_for "$from" "$case/sent.txt")" \
               call RBKorvelaner "@$(path_for "$from" "$work/body.txt")" DUPONT "$(path_for "$from" "$keys")" \
               martin@korvelan "" "" | sed -n 1p)"
    [[ "$first" == result=0 ]] || { complain "$from: RBKorvelaner gave $first"; continue; }
    first="$(rbhost "$to" --save "resultat=$(path_for "$to" "$case/received.txt")" \
               call RBKorDecrypter "@$(path_for "$to" "$case/sent.txt")" "$(path_for "$to" "$keys")" | sed -n 1p)"
    [[ "$first" == result=0 ]] || complain "$from -> $to: RBKorDecrypter gave $first"
    cmp -s "$work/body.txt" "$case/received.txt" || complain "$from -> $to: the message came back different"
    # The attachment file (format 2: LZO).
    list="$(path_for "$from" "$work/envoi/compte-rendu.txt")|$(path_for "$from" "$work/envoi/radio.jpg")"
    first="$(rbhost "$from" call RBKorvelanerPJ "$list" "$(path_for "$from" "$case/pj.kvz")" DUPONT \
               "$(path_for "$from" "$keys")" martin@korvelan 2 | sed -n 1p)"
    [[ "$first" == result=0 ]] || { complain "$from: RBKorvelanerPJ gave $first"; continue; }
    first="$(rbhost "$to" call RBKorDecrypterPJ "$(path_for "$to" "$case/pj.kvz")" \
               "$(path_for "$to" "$case/recu/")" "$(path_for "$to" "$keys")" | sed -n 1p)"
    [[ "$first" == result=0 ]] || complain "$from -> $to: RBKorDecrypterPJ gave $first"
    for f in compte-rendu.txt radio.jpg; do
      cmp -s "$work/envoi/$f" "$case/recu/$f" || complain "$from -> $to: attachment $f came back different"
    done
    [[ "$(ls "$case/recu" | wc -l)" == 2 ]] || complain "$from -> $to: the attachment folder holds $(ls "$case/recu")"
    pairs=$((pairs + 1))
  done
done
((fail)) && exit 1
echo "check_crossing: messages and attachments cross native, win32 and win64 both ways ($pairs pairs)"
