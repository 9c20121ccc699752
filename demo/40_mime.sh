#!/usr/bin/env bash
# A received mail split into its files: a multipart/mixed mail with a text
# body, an HTML body (quoted-printable) and a PDF attachment whose name is an
# encoded word goes through RBDEMIMER into three folders.
set -euo pipefail
rbhost="$BUILD/host/rbhost"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mail" "$work/html" "$work/pj"

printf '%%PDF-1.4\n%% compte rendu TSH\n1 0 obj << /Type /Catalog >> endobj\n%%%%EOF\n' >"$work/original.pdf"
{
  printf 'From: Laboratoire <labo@example.org>\r\n'
  printf 'To: Dr Martin <cabinet.martin@example.org>\r\n'
  printf 'Subject: =?iso-8859-1?Q?R=E9sultats?=\r\n'
  printf 'MIME-Version: 1.0\r\n'
  printf 'Content-Type: multipart/mixed; boundary="=_demo_1"\r\n\r\n'
  printf -- '--=_demo_1\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'
  printf 'Bonjour,\r\nTSH=1.2 mUI/l, r\xe9sultat normal.\r\n'
  printf -- '--=_demo_1\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n'
  printf '<html><body><p>TSH=3D1.2 mUI/l, r=E9sultat normal.</p></body></html>\r\n'
  printf -- '--=_demo_1\r\nContent-Type: application/pdf\r\n'
  printf 'Content-Disposition: attachment; filename="=?utf-8?Q?r=C3=A9sultat-TSH.pdf?="\r\n'
  printf 'Content-Transfer-Encoding: base64\r\n\r\n'
  base64 -w 76 "$work/original.pdf" | sed 's/$/\r/'
  printf -- '--=_demo_1--\r\n'
} >"$work/message.eml"

echo "### rbhost call RBDEMIMER @message.eml mail/ html/ pj/ 0   ($(wc -c <"$work/message.eml") bytes of mail)"
out="$("$rbhost" call RBDEMIMER "@$work/message.eml" "$work/mail/" "$work/html/" "$work/pj/" 0)"
echo "$out"
[[ "$out" == "result=0" ]] || { echo "RBDEMIMER failed" >&2; exit 1; }
(cd "$work" && find mail html pj -type f -printf '%-32p %6s bytes\n' | sort)
echo "--- mail/corps.txt (8bit, taken as it came; Windows-1252 shown as UTF-8):"
iconv -f WINDOWS-1252 -t UTF-8 "$work/mail/corps.txt"
echo "--- html/corps.html (quoted-printable decoded):"
iconv -f WINDOWS-1252 -t UTF-8 "$work/html/corps.html"
cmp "$work/original.pdf" "$work/pj/résultat-TSH.pdf"
echo "--- pj/résultat-TSH.pdf is the attachment byte for byte"

echo
echo "### an attachment named \"../../evil.sh\" stays inside pj/"
printf 'Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename="../../evil.sh"\r\n\r\necho hi\r\n--b--\r\n' >"$work/hostile.eml"
"$rbhost" call RBDEMIMER "@$work/hostile.eml" "$work/mail/" "$work/html/" "$work/pj/" 0
[[ -f "$work/pj/evil.sh" && ! -e "$work/../evil.sh" ]] || { echo "name not contained" >&2; exit 1; }
(cd "$work" && find . -name 'evil*' -printf '%p\n')
echo
