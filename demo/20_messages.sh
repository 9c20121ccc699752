#!/usr/bin/env bash
# The main job end to end: a practice encrypts a message for a colleague,
# the colleague decrypts it and answers with an acknowledgement of receipt.
# Everything goes through rbhost and the built plug-in, with a key folder
# made here by the key maker. Exits non-zero when any step goes wrong.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# rbhost [options] call METHOD ARGS...; the method's result must be 0.
call() {
  local first
  first="$("$rbhost" "$@" | sed -n 1p)"
  [[ "$first" == "result=0" ]] || fail "$* gave ${first:-no result}"
}
field() { "$keymaker" show "$keys/Clefs/$1.$ext" | awk -v f="$2" '$1 == f { print $2 }'; }
# Windows-1252 bytes shown on a UTF-8 terminal, CR LF shown as line ends.
show() { iconv -f WINDOWS-1252 -t UTF-8 <"$1" | tr -d '\r' | sed 's/^/    /'; }

echo "### A key folder: master key and two users' keys of $year (korv-keymaker)"
mkdir -p "$keys"
for owner in Master DUPONT MARTIN; do
  "$keymaker" make "$keys" "$owner" "$year" 65536 >/dev/null
done
(cd "$keys/Clefs" && ls -l | awk 'NR > 1 { printf "    Clefs/%-12s %6d bytes\n", $9, $5 }')
master_pos=$(field Master keyPosition)
user_pos=$(field DUPONT keyPosition)
echo "    key positions: Master $master_pos, DUPONT $user_pos"
echo

# Windows-1252 accents (E9, E0, F4, E8) and CR LF line ends, as a Windows
# practice application passes its text.
printf 'Cher confr\xe8re,\r\nR\xe9sultats de Mme L\xe9a No\xebl : h\xe9moglobine \xe0 13,2 g/dl.\r\nContr\xf4le dans 3 mois.\r\nDr Dupont\r\n' \
  >"$work/body.txt"
echo "### Dr DUPONT writes to Dr MARTIN ($(wc -c <"$work/body.txt") bytes, Windows-1252, CR LF):"
show "$work/body.txt"
echo

echo "### rbhost call RBKorvelanerPerso4 @body.txt DUPONT <keyfolder> martin@korvelan '' '' 'DOSSIER=4711'"
call --save resultat="$work/sent.txt" --save messagid="$work/id.txt" \
  call RBKorvelanerPerso4 "@$work/body.txt" DUPONT "$keys" "martin@korvelan" "" "" "DOSSIER=4711"
id="$(cat "$work/id.txt")"
[[ "$id" =~ ^[0-9A-F]{40}$ ]] || fail "message identifier '$id'"
echo "    messagid = $id"
echo "    the encrypted text that is mailed ($(wc -c <"$work/sent.txt") bytes):"
tr -d '\r' <"$work/sent.txt" | sed 's/^/    | /'
echo

echo "### The keys moved on past the keystream this message used"
master_after=$(field Master keyPosition)
user_after=$(field DUPONT keyPosition)
# The envelope in Macintosh form: body (CR LF -> CR), recipient block,
# parameter text and identifier block; the user key also covers the
# master key's 224-byte header.
lf=$(tr -cd '\n' <"$work/body.txt" | wc -c)
envelope=$(($(wc -c <"$work/body.txt") - lf + ${#id} + 11 + 15 + 2 + 9 + 12 + 9 + 7))
printf '    %-7s keyPosition %6d -> %6d (+%d: the %d-byte envelope)    useCount %s\n' \
  Master "$master_pos" "$master_after" $((master_after - master_pos)) "$envelope" "$(field Master useCount)"
printf '    %-7s keyPosition %6d -> %6d (+%d: envelope + 224-byte master header)  useCount %s\n' \
  DUPONT "$user_pos" "$user_after" $((user_after - user_pos)) "$(field DUPONT useCount)"
((master_after - master_pos == envelope)) || fail "master key moved by $((master_after - master_pos))"
((user_after - user_pos == envelope + 224)) || fail "user key moved by $((user_after - user_pos))"
# DUPONT's own key never comes round: what is left after its position is
# all the fresh keystream his later messages can have.
left=$(field DUPONT keystreamLeft)
echo "    DUPONT  keystreamLeft $left of 65536 (korv-keymaker show)"
((left == 65536 - user_after)) || fail "keystream left $left"
cp "$keys/Clefs/Master.$ext" "$work/master.before"
cp "$keys/Clefs/DUPONT.$ext" "$work/user.before"
echo

echo "### Dr MARTIN decrypts: rbhost call RBKorDecrypter4 @sent.txt <keyfolder>"
call --save resultat="$work/received.txt" --save messageid="$work/id2.txt" \
  call RBKorDecrypter4 "@$work/sent.txt" "$keys"
echo "    body:"
show "$work/received.txt"
echo "    messageid = $(cat "$work/id2.txt")"
cmp -s "$work/body.txt" "$work/received.txt" || fail "the decrypted body differs from the one sent"
[[ "$(cat "$work/id2.txt")" == "$id" ]] || fail "the identifier differs"
echo "    (byte for byte the body that was sent, accents and CR LF included; same identifier)"
call --save param="$work/trailer.txt" call RBKorDecrypterParam "@$work/sent.txt" "$keys"
echo "    trailer (RBKorDecrypterParam): $(cat "$work/trailer.txt")"
cmp -s "$work/master.before" "$keys/Clefs/Master.$ext" && cmp -s "$work/user.before" "$keys/Clefs/DUPONT.$ext" \
  || fail "decryption changed a key file"
echo "    key files unchanged by decryption"
echo

echo "### rbhost call RBKorGenererAccuse lu $id"
call --save reponsearenvoyer="$work/ack.txt" call RBKorGenererAccuse lu "$id"
echo "    $(cat "$work/ack.txt")"
[[ "$(cat "$work/ack.txt")" =~ ^\<ACKSUIVI\>\<ID\>$id\</ID\>\<LOCALTIME\>[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9:]{8}\</LOCALTIME\>\</ACKSUIVI\>$ ]] \
  || fail "acknowledgement text"
echo

echo "### One armour character changed on the way: the check refuses the message"
awk 'NR == 5 { c = substr($0, 9, 1); $0 = substr($0, 1, 8) (c == "0" ? "1" : "0") substr($0, 10) } { print }' \
  "$work/sent.txt" >"$work/tampered.txt"
tampered="$({ "$rbhost" call RBKorDecrypter "@$work/tampered.txt" "$keys" || true; } | tr -d '\r' | tr '\n' ' ')"
echo "    $tampered"
# rbhost follows a failure code with its name and cause for the method.
[[ "$tampered" == "result=-3 (kErrArmourCheck: "*") resultat= " ]] || fail "tampered text gave: $tampered"
echo
