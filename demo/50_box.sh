#!/usr/bin/env bash
# The sample Box control drawn by the host emulator into a PNG, and a
# scrambled HPRIM laboratory report decoded through RBDHPRIM.
set -euo pipefail
rbhost="$BUILD/host/rbhost"
out="$BUILD/demo"
mkdir -p "$out"
png="$out/box.png"

echo "### rbhost box --bounds 10,20,60,50 --color 0000FF --png $png"
echo "    (a running application; the control is taller than wide)"
"$rbhost" box --bounds 10,20,60,50 --color 0000FF --scale 4 --png "$png"
echo "picture: $png"
echo
echo "### the same bounds in the development environment: drawn square, size kept"
"$rbhost" box --bounds 10,20,60,50 --color 0000FF --design | grep -E '^(drawn|host told)'
echo

# Mac OS Roman bytes with CR line ends, shown as UTF-8 lines.
show_mac() { python3 -c 'import sys; t = sys.stdin.buffer.read().decode("mac_roman").replace("\r", "\n"); sys.stdout.write(t if t.endswith("\n") else t + "\n")'; }

record="$(dirname "${BASH_SOURCE[0]}")/../tests/fixtures/hprim/sample.hpr"
key="$(cat "$(dirname "$record")/sample.key")"
len="$(stat -c %s "$record")"
echo "### rbhost call RBDHPRIM @sample.hpr $len <key>  ($len-byte record, scrambled, run-length coded)"
"$rbhost" --print resultat call RBDHPRIM "@$record" "$len" "$key" | show_mac
echo

# A record built here: 256 header bytes, then "AB", a run of three x, "C".
# The last byte of the expansion is dropped, so the text is ABxxx.
small="$out/small.hpr"
{
  printf '%-40s%-40s%-40s%s%s' "LABO DEMO" "CABINET" "DR L'EXEMPLE" "05" "00"
  printf '%132s' ''
  printf 'AB\x02x\x03C'
} >"$small"
echo "### rbhost call RBDHPRIM @small.hpr 262 ''  (body AB 02 'x' 03 C, no key)"
"$rbhost" call RBDHPRIM "@$small" 262 "" | sed -n '/^labo=/p;/^destinataire=/p;/^result=/p'
"$rbhost" --print resultat call RBDHPRIM "@$small" 262 "" | sed -n '/\[Texte\]/,$p'
echo
echo
echo "### a record of 254 bytes is refused (the by-reference strings keep their old, empty values)"
"$rbhost" call RBDHPRIM "@$small" 254 "" || true  # rbhost exits 1 after the negative result
echo
