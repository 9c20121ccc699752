#!/usr/bin/env bash
# Attachments end to end: Dr DUPONT packs three files (one of them binary)
# into one LZO-compressed archive encrypted with the master key and his own
# key; the file is decrypted into a folder; then it is re-keyed for Dr MARTIN
# and decrypted again on a workstation that holds only the master key and
# MARTIN's key. Everything goes through rbhost and the built plug-in.
# Exits non-zero when any step goes wrong.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# rbhost call METHOD ARGS...; prints the method's result and checks it.
call() {
  local want="$1" first
  shift
  first="$({ "$rbhost" call "$@" || true; } | sed -n 1p)"  # exit status 1 after a negative result
  echo "    $first"
  # A failure code is followed by its name and cause: " (kErr...: ...)".
  [[ "${first%% *}" == "result=$want" ]] || fail "$1 gave ${first:-no result}, expected result=$want"
}
listing() {
  (cd "$1" && for f in *; do printf '    %-22s %8d bytes  %s\n' "$f" "$(wc -c <"$f")" "$(sha1sum <"$f" | cut -c1-12)"; done)
}
same_files() {
  for f in "$work/envoi/"*; do
    cmp -s "$f" "$1/$(basename "$f")" || fail "$(basename "$f") in $1 differs from the one sent"
  done
  [[ "$(ls "$1" | wc -l)" == "$(ls "$work/envoi" | wc -l)" ]] || fail "$1 holds other files"
}

echo "### A key folder: master key and the keys of DUPONT and MARTIN for $year (korv-keymaker)"
mkdir -p "$keys"
for owner in Master DUPONT MARTIN; do
  "$keymaker" make "$keys" "$owner" "$year" 1048576 >/dev/null
done
echo

mkdir "$work/envoi" "$work/recu" "$work/recu-martin"
printf 'Compte rendu de consultation\r\nPatiente : Mme L\xe9a No\xebl\r\nExamen clinique sans particularit\xe9.\r\n' \
  >"$work/envoi/compte-rendu.txt"
for i in $(seq 1 400); do printf 'Glyc\xe9mie \xe0 jeun : %d,%02d mmol/l\r\n' $((4 + i % 3)) $((i % 100)); done \
  >"$work/envoi/resultats.txt"
head -c 150000 /dev/urandom >"$work/envoi/radio.jpg"  # binary, incompressible
echo "### The three files Dr DUPONT attaches (name, size, SHA-1 prefix):"
listing "$work/envoi"
echo

list="$work/envoi/compte-rendu.txt|$work/envoi/resultats.txt|$work/envoi/radio.jpg"
echo "### rbhost call RBKorvelanerPJ 'a|b|c' pj.kvz DUPONT <keyfolder> martin@korvelan 2   (2: LZO)"
call 0 RBKorvelanerPJ "$list" "$work/pj.kvz" DUPONT "$keys" "martin@korvelan" 2
sent=$(($(wc -c <"$work/envoi/compte-rendu.txt") + $(wc -c <"$work/envoi/resultats.txt") + $(wc -c <"$work/envoi/radio.jpg")))
echo "    pj.kvz: $(wc -c <"$work/pj.kvz") bytes for $sent bytes of files (two 224-byte key headers, then the archive)"
echo

echo "### rbhost call RBKorDecrypterPJ pj.kvz recu/ <keyfolder>"
call 0 RBKorDecrypterPJ "$work/pj.kvz" "$work/recu/" "$keys"
listing "$work/recu"
same_files "$work/recu"
echo "    (byte for byte the files that were sent)"
echo

echo "### rbhost call RBTranslationPJ pj.kvz pj-martin.kvz <keyfolder> MARTIN   (re-keyed for MARTIN)"
call 0 RBTranslationPJ "$work/pj.kvz" "$work/pj-martin.kvz" "$keys" MARTIN
echo

# MARTIN's workstation: the master key and his own key, not DUPONT's.
martin="$work/poste-martin/"
mkdir -p "$martin/Clefs"
cp "$keys/Clefs/Master.$ext" "$keys/Clefs/MARTIN.$ext" "$martin/Clefs/"
echo "### On a workstation holding only Clefs/Master.$ext and Clefs/MARTIN.$ext:"
echo "    rbhost call RBKorDecrypterPJ pj.kvz ...   (DUPONT's key is not there: -5)"
call -5 RBKorDecrypterPJ "$work/pj.kvz" "$work/recu-martin/" "$martin"
[[ -z "$(ls "$work/recu-martin")" ]] || fail "a refused file wrote something"
echo "    rbhost call RBKorDecrypterPJ pj-martin.kvz recu-martin/ <MARTIN's keyfolder>"
call 0 RBKorDecrypterPJ "$work/pj-martin.kvz" "$work/recu-martin/" "$martin"
listing "$work/recu-martin"
same_files "$work/recu-martin"
echo "    (the same three files again)"
echo
