#!/usr/bin/python3
"""Composes test mails with real mail programs and libraries, and tells for
each what Python's email package finds in it.

usage: compose_mails.py OUT_DIR

Writes OUT_DIR/<n>.eml and prints, for every mail:
    mail <file> <maker>
    attachment <name hex> <bytes hex>     one per attachment, as the oracle sees it
    body <phrase hex>                      a phrase the letter must hold
    html <phrase hex>                      a phrase the HTML body must hold
    end
and "skipped <maker> <reason>" for a maker that is not installed.

The makers: Python's email package, GMime (introspection bindings), mutt
writing through a sendmail that saves the message, mpack, Perl's MIME
tools, and hand-written header shapes of desktop and laboratory mailers.

The oracle (Python's email, compat32): every leaf part that has a file
name, says "attachment", is no text, or is a forwarded message is an
attachment, named by get_filename() as the default policy reads it, in
UTF-8 (a raw 8-bit name: its bytes when they are UTF-8, else read as
Windows-1252), holding get_payload(decode=True) (a forwarded message: the
message as the parser gives it back); the other text parts are the letter,
whose phrases must land in Windows-1252.
"""
import email
import email.header
import email.policy
import os
import re
import shutil
import subprocess
import sys
from email.message import EmailMessage

OUT = sys.argv[1]
MAILS = []  # (file, maker, body phrases, html phrases)

PDF = b"%PDF-1.4\n" + bytes(range(1, 256)) + b"\n%%EOF\n"  # no NUL: the host cuts a mail at its first
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(200, 256)) * 3
LETTER = "Bonjour docteur,\nTSH=1.2 mUI/l ; potassium = 4,1 mmol/l\nR\u00e9sultats ci-joints, cordialement.\n"
PHRASES = ["TSH=1.2 mUI/l", "potassium = 4,1 mmol/l", "cordialement"]
ACCENTED_PHRASES = PHRASES + ["R\u00e9sultats ci-joints"]  # for letters that declare their charset
NOTES = "ligne = 2\nmesure =3D brute\ncaf\u00e9 =\n"
LONG_NAME = "compte rendu de l\u2019\u00e9chographie abdominale du 14 d\u00e9cembre 2026 - Dr \u00c9l\u00e9onore.pdf"
ACCENTED = "r\u00e9sultat TSH.pdf"


def save(maker, data, body=PHRASES, html=()):
    name = f"{len(MAILS) + 1:02d}.eml"
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    MAILS.append((name, maker, list(body), list(html)))


# ------------------------------------------------------------ Python email

def python_mails():
    smtp = email.policy.SMTP
    m = EmailMessage(policy=smtp)
    m["From"], m["To"], m["Subject"] = "labo@example.org", "dr@example.org", "R\u00e9sultats de M. Dupont"
    m.set_content(LETTER, cte="quoted-printable")
    m.add_attachment(PDF, maintype="application", subtype="pdf", filename="bilan.pdf")
    m.add_attachment(PDF[::-1], maintype="application", subtype="pdf", filename=ACCENTED)
    m.add_attachment(PDF[:100], maintype="application", subtype="pdf", filename=LONG_NAME)
    m.add_attachment(NOTES, subtype="plain", filename="notes.txt", cte="quoted-printable")
    save("python-email", m.as_bytes(), body=ACCENTED_PHRASES)

    m = EmailMessage(policy=smtp)
    m["From"], m["To"], m["Subject"] = "labo@example.org", "dr@example.org", "Bilan"
    m.set_content(LETTER, cte="8bit")
    m.add_alternative("<html><body><p>Cr\u00e9atinine = 80 \u00b5mol/l</p><img src=\"cid:logo\"></body></html>\n",
                      subtype="html", cte="quoted-printable")
    m.get_payload()[1].add_related(PNG, "image", "png", cid="<logo>", filename="logo.png")
    m.add_attachment(PDF, maintype="application", subtype="pdf", filename="\u00e9" "chographie.pdf")
    save("python-email", m.as_bytes(), body=ACCENTED_PHRASES,
         html=["Cr\u00e9atinine = 80".encode("utf-8").decode("latin-1")])

    # The same alternative with its HTML in base64, as many mailers send it.
    m = EmailMessage(policy=smtp)
    m["From"], m["To"], m["Subject"] = "labo@example.org", "dr@example.org", "Bilan"
    m.set_content(LETTER, cte="quoted-printable")
    m.add_alternative("<html><body><p>Cr\u00e9atinine = 80 \u00b5mol/l</p></body></html>\n",
                      subtype="html", cte="base64")
    save("python-email", m.as_bytes(), body=ACCENTED_PHRASES,
         html=["Cr\u00e9atinine = 80".encode("utf-8").decode("latin-1")])

    inner = EmailMessage(policy=smtp)
    inner["From"], inner["Subject"] = "autre@example.org", "Premier envoi"
    inner.set_content("Le message d'origine, TSH=1.2 mUI/l.\n", cte="7bit")
    inner.add_attachment(PDF[:64], maintype="application", subtype="pdf", filename="origine.pdf")
    m = EmailMessage(policy=smtp)
    m["From"], m["To"], m["Subject"] = "labo@example.org", "dr@example.org", "Fwd: Premier envoi"
    m.set_content(LETTER, cte="quoted-printable")
    m.add_attachment(inner, filename="transf\u00e9r\u00e9.eml")
    save("python-email", m.as_bytes(), body=ACCENTED_PHRASES)


# ------------------------------------------------------------------- GMime

def gmime_mails():
    try:
        import gi
        gi.require_version("GMime", "3.0")
        from gi.repository import GMime
    except (ImportError, ValueError) as e:
        print(f"skipped gmime {e}")
        return
    GMime.init()

    def leaf(maintype, subtype, data, name, encoding):
        p = GMime.Part.new_with_type(maintype, subtype)
        p.set_filename(name)
        stream = GMime.StreamMem.new_with_buffer(data)
        p.set_content(GMime.DataWrapper.new_with_stream(stream, GMime.ContentEncoding.DEFAULT))
        p.set_content_encoding(encoding)
        return p

    m = GMime.Message.new(True)
    m.set_subject("R\u00e9sultats", "utf-8")
    mixed = GMime.Multipart.new_with_subtype("mixed")
    text = GMime.TextPart.new_with_subtype("plain")
    text.set_text(LETTER)
    mixed.add(text)
    mixed.add(leaf("application", "pdf", PDF, "bilan.pdf", GMime.ContentEncoding.BASE64))
    mixed.add(leaf("application", "pdf", PDF[::-1], ACCENTED, GMime.ContentEncoding.BASE64))
    mixed.add(leaf("application", "pdf", PDF[:90], LONG_NAME, GMime.ContentEncoding.BASE64))
    mixed.add(leaf("text", "plain", NOTES.encode("utf-8"), "notes.txt", GMime.ContentEncoding.QUOTEDPRINTABLE))
    mixed.add(leaf("image", "png", PNG, "scan.png", GMime.ContentEncoding.BASE64))
    m.set_mime_part(mixed)
    stream = GMime.StreamMem.new()
    m.write_to_stream(None, stream)
    stream.flush()
    save("gmime", bytes(stream.get_byte_array()), body=ACCENTED_PHRASES)


# -------------------------------------------------------------------- mutt

def mutt_mails():
    mutt = shutil.which("mutt")
    if not mutt:
        print("skipped mutt not installed")
        return
    work = os.path.join(OUT, "mutt")
    home = os.path.join(work, "home")
    os.makedirs(home)
    saved = os.path.join(work, "sent.eml")
    fake = os.path.join(work, "sendmail")
    with open(fake, "w") as f:
        f.write('#!/bin/sh\ncat > "$KORV_SAVED_MAIL"\n')
    os.chmod(fake, 0o755)
    files = []
    for name, data in (("notes.txt", NOTES.encode("utf-8")), (ACCENTED, PDF), ("bilan.pdf", PDF[::-1])):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        files.append(path)
    body = os.path.join(work, "body.txt")
    with open(body, "wb") as f:
        f.write(LETTER.encode("utf-8"))
    env = dict(os.environ, HOME=home, LANG="C.UTF-8", LC_ALL="C.UTF-8", KORV_SAVED_MAIL=saved)
    settings = (f"set sendmail={fake}; set charset=utf-8; set send_charset=utf-8; set allow_8bit=no; "
                "set from=labo@example.org; set use_from=yes; set copy=no; set record=\"\"")
    with open(body, "rb") as stdin:
        subprocess.run([mutt, "-n", "-F", "/dev/null", "-e", settings, "-s", "R\u00e9sultats", "-a", *files, "--",
                        "dr@example.org"], stdin=stdin, env=env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(saved, "rb") as f:
        save("mutt", f.read(), body=ACCENTED_PHRASES)


# ------------------------------------------------------------------- mpack

def mpack_mails():
    mpack = shutil.which("mpack")
    if not mpack:
        print("skipped mpack not installed")
        return
    work = os.path.join(OUT, "mpack")
    os.makedirs(work)
    desc = os.path.join(work, "description")
    with open(desc, "wb") as f:
        f.write(LETTER.encode("utf-8"))
    for name, data in (("bilan.pdf", PDF), ("r\u00e9sultat.pdf", PDF[::-1])):
        path = os.path.join(work, name)
        out = os.path.join(work, f"out{len(MAILS)}.eml")  # mpack never writes over a file
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run([mpack, "-s", "Resultats", "-d", desc, "-o", out, path], check=True, timeout=60,
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            save("mpack", f.read())


# ----------------------------------------------------------- Perl MIME tools

PERL = r'''
use strict;
use MIME::Entity;
binmode STDOUT;
my ($pdf, $binary) = @ARGV;
my $top = MIME::Entity->build(Type => "multipart/mixed", From => 'labo@example.org',
                              To => 'dr@example.org', Subject => "Resultats");
$top->attach(Data => ["Bonjour docteur,\n", "TSH=1.2 mUI/l ; potassium = 4,1 mmol/l\n", "cordialement.\n"],
             Type => "text/plain", Charset => "us-ascii", Encoding => "quoted-printable");
$top->attach(Path => $pdf, Type => "application/pdf", Filename => "bilan.pdf", Encoding => "base64",
             Disposition => "attachment");
$top->attach(Path => $pdf, Type => "application/pdf", Filename => "\x{e9}chographie \x{e9}t\x{e9}.pdf",
             Encoding => "base64", Disposition => "attachment");
$top->attach(Data => ["ligne = 2\n", "mesure =3D brute\n"], Type => "text/plain", Filename => "notes.txt",
             Encoding => "quoted-printable", Disposition => "attachment");
$top->attach(Path => $binary, Type => "application/octet-stream", Filename => "donnees.bin",
             Encoding => "binary", Disposition => "attachment");
$top->attach(Data => ["texte brut = 8bit\n"], Type => "text/plain", Filename => "brut.txt",
             Encoding => "8bit", Disposition => "attachment");
$top->print(\*STDOUT);
'''


def perl_mails():
    if subprocess.run(["perl", "-MMIME::Entity", "-e", "1"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped perl-mime-tools not installed")
        return
    work = os.path.join(OUT, "perl")
    os.makedirs(work)
    pdf, binary = os.path.join(work, "bilan.pdf"), os.path.join(work, "donnees.bin")
    with open(pdf, "wb") as f:
        f.write(PDF)
    with open(binary, "wb") as f:
        f.write(bytes(range(1, 256)) * 2 + b"\r\n")  # ends in a line end of its own
    out = subprocess.run(["perl", "-e", PERL, pdf, binary], check=True, stdout=subprocess.PIPE, timeout=60).stdout
    save("perl-mime-tools", out)


# ------------------------------------------------------------- hand-written

def hand_written():
    b64 = email.base64mime.body_encode
    pdf64 = b64(PDF).encode()
    crlf = lambda s: s.replace(b"\n", b"\r\n")
    head = b"From: labo@example.org\nTo: dr@example.org\nSubject: =?utf-8?Q?R=C3=A9sultats?=\nMIME-Version: 1.0\n"
    letter = b"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" \
             b"Bonjour docteur,\nTSH=3D1.2 mUI/l ; potassium =3D 4,1 mmol/l\nR=C3=A9sultats, cordialement.\n"

    # A laboratory system: the file is named in Content-Type only.
    save("hand: Content-Type name only", crlf(
        head + b"Content-Type: multipart/mixed; boundary=\"lab\"\n\n--lab\n" + letter +
        b"--lab\nContent-Type: application/pdf; name=\"bilan.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
        pdf64 + b"--lab--\n"))
    # A desktop mailer: an encoded word in name, RFC 2231 in filename.
    save("hand: name as encoded word beside filename*", crlf(
        head + b"Content-Type: multipart/mixed; boundary=\"dsk\"\n\n--dsk\n" + letter +
        b"--dsk\nContent-Type: application/pdf;\n\tname=\"=?utf-8?Q?r=C3=A9sultat_TSH.pdf?=\"\n"
        b"Content-Disposition: attachment;\n\tfilename*=utf-8''r%C3%A9sultat%20TSH.pdf\n"
        b"Content-Transfer-Encoding: base64\n\n" + pdf64 +
        b"--dsk\nContent-Type: application/pdf; name=\"=?utf-8?Q?compte_rendu_du_14_d=C3=A9cembre_?=\n"
        b" =?utf-8?Q?2026.pdf?=\"\nContent-Transfer-Encoding: base64\n\n" + pdf64 +
        b"--dsk\nContent-Type: image/png; name=\"=?iso-8859-1?Q?=E9chographie_r=E9nale.png?=\"\n"
        b"Content-Transfer-Encoding: base64\n\n" + b64(PNG).encode() + b"--dsk--\n"), body=PHRASES + ["R\u00e9sultats, cordialement"])
    # Inline with a bare file name, a text + HTML alternative inside mixed,
    # related with an inline image.
    save("hand: inline file, alternative and related", crlf(
        head + b"Content-Type: multipart/mixed; boundary=\"out\"\n\n--out\n"
        b"Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\n" + letter +
        b"--alt\nContent-Type: multipart/related; boundary=\"rel\"\n\n--rel\n"
        b"Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
        b"<html><body>Cr=C3=A9atinine =3D 80<img src=3D\"cid:img1\"></body></html>\n"
        b"--rel\nContent-Type: image/png\nContent-ID: <img1>\nContent-Disposition: inline; filename=logo.png\n"
        b"Content-Transfer-Encoding: base64\n\n" + b64(PNG).encode() + b"--rel--\n\n--alt--\n"
        b"--out\nContent-Type: image/jpeg\nContent-Disposition: inline; filename=scan.jpg\n"
        b"Content-Transfer-Encoding: base64\n\n" + b64(PNG[::-1]).encode() + b"--out--\n"),
        html=["Cr\u00e9atinine = 80".encode("utf-8").decode("latin-1")])
    # Headers without a blank after ":", values in other cases.
    save("hand: no blank after the colon", crlf(
        b"From:labo@example.org\nSubject:Resultats\nMIME-Version:1.0\n"
        b"Content-Type:multipart/mixed;boundary=nb\n\n--nb\nContent-Type:text/plain;charset=us-ascii\n"
        b"Content-Transfer-Encoding:7bit\n\nBonjour docteur,\nTSH=1.2 mUI/l ; potassium = 4,1 mmol/l\ncordialement\n"
        b"--nb\nContent-Type:application/pdf;name=bilan.pdf\nContent-Disposition:ATTACHMENT;filename=bilan.pdf\n"
        b"Content-Transfer-Encoding:BASE64\n\n" + pdf64 + b"--nb--\n"))
    # LF line ends throughout: a quoted-printable text attachment, an 8bit
    # one, a binary one and a forwarded message.
    forwarded = b"From: autre@example.org\nSubject: Origine\n\nLe message d'origine.\n"
    save("hand: LF line ends", (
        b"From: labo@example.org\nSubject: Resultats\nMIME-Version: 1.0\n"
        b"Content-Type: multipart/mixed; boundary=\"lf\"\n\n--lf\nContent-Type: text/plain\n\n"
        b"Bonjour docteur,\nTSH=1.2 mUI/l ; potassium = 4,1 mmol/l\ncordialement\n"
        b"--lf\nContent-Type: text/plain; name=notes.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
        b"ligne =3D 2\ncaf=E9 =\nsuite\n"
        b"--lf\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"brut.txt\"\n"
        b"Content-Transfer-Encoding: 8bit\n\ncaf\xe9 = 8bit\n\n"
        b"--lf\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"b.bin\"\n"
        b"Content-Transfer-Encoding: binary\n\n" + bytes(range(1, 256)) + b"\n"
        b"--lf\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename=\"origine.eml\"\n\n" +
        forwarded + b"--lf--\n"))


# ------------------------------------------------------------------ oracle

def name_text(part, legacy):
    """get_filename() of the default policy, as UTF-8 bytes. A raw 8-bit
    name (its bytes kept as surrogates) is read as UTF-8 when its bytes are
    UTF-8, else as Windows-1252."""
    name = part.get_filename()
    if name is None:
        return None
    if "\ufffd" in name:  # raw 8-bit: both policies replace its bytes; the raw header keeps them
        for header, key in (("content-disposition", "filename"), ("content-type", "name")):
            value = dict((k.lower(), v) for k, v in legacy.raw_items()).get(header, "")
            found = re.search(r'(?:^|[;\s])' + key + r'="([^"]*)"', value)
            if found:
                name = found.group(1)
                break
    raw = name.encode("utf-8", "surrogateescape")
    try:
        return raw.decode("utf-8").encode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp1252", "replace").encode("utf-8")


def leaves(part):
    if part.get_content_type() in ("message/rfc822", "message/global"):
        yield part
    elif part.is_multipart():
        for sub in part.get_payload():
            yield from leaves(sub)
    else:
        yield part


def oracle(path):
    with open(path, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    named = email.message_from_bytes(raw, policy=email.policy.default)
    attachments, letters, htmls = [], [], []
    for part, same in zip(leaves(message), leaves(named)):
        ctype = part.get_content_type()
        disposition = str(part.get("Content-Disposition") or "").split(";")[0].strip().lower()
        name = name_text(same, part)
        forwarded = ctype in ("message/rfc822", "message/global")
        if disposition == "attachment" or name or forwarded or not ctype.startswith("text/"):
            if forwarded:
                data = part.get_payload(0).as_bytes(policy=email.policy.compat32.clone(linesep="\r\n"))
                if b"\r\n" not in open(path, "rb").read():
                    data = part.get_payload(0).as_bytes(policy=email.policy.compat32)
            else:
                data = part.get_payload(decode=True)
            attachments.append((name, data))
        elif ctype == "text/html":
            htmls.append(part.get_payload(decode=True))
        else:
            letters.append(same.get_content())
    return attachments, letters, htmls


def main():
    for maker in (python_mails, gmime_mails, mutt_mails, mpack_mails, perl_mails, hand_written):
        try:
            maker()
        except Exception as e:  # a maker that fails is reported, the others go on
            print(f"skipped {maker.__name__} {type(e).__name__}: {e}")
    for file, maker, body, html in MAILS:
        attachments, letters, htmls = oracle(os.path.join(OUT, file))
        print(f"mail {file} {maker.replace(' ', '_')}")
        for name, data in attachments:
            print(f"attachment {(name or b'').hex()} {data.hex()}")
        letter = "\n".join(letters)
        for phrase in body:
            if phrase not in letter:
                print(f"oracle-disagrees {file} the letter lacks {phrase!r}")
            print(f"body {phrase.encode('cp1252').hex()}")
        for phrase in html:
            print(f"html {phrase.encode('latin-1').hex()}")
        print("end")


if __name__ == "__main__":
    main()
