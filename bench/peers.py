#!/usr/bin/env python3
"""Times the peers that are whole programs, on the inputs korv_bench wrote.

usage: peers.py INPUTS_DIR BUILD_DIR OUT_JSON [--quick]

INPUTS_DIR holds the files of `korv_bench --write-inputs` (bench_inputs.h),
so these figures and the C++ benchmarks see byte-identical data.

  lzop -1 / lzop -d  on the 30 MB text and 30 MB random files: the fastest
                     of N runs (wall time of the whole process, output
                     thrown away) less the fastest run on an empty file
                     (process start), beside BM_AttachPack_Korv /
                     BM_AttachUnpack_Korv
  Python email       parses the 5 MB and 50 MB mails, decodes every leaf
                     part and writes it to a file (the work SplitMime does),
                     fastest of N, beside BM_MimeSplit_Korv/<bytes>
  attachments end to end
                     rbhost packing the 30 MB text file into an encrypted
                     format-2 attachment file (RBKorvelanerPJ) and restoring
                     it into a folder (RBKorDecrypterPJ), beside lzop -1
                     packing the same file into a file and lzop -d restoring
                     it, with and without -F (no checksum); each whole
                     process, fastest of N, files on the same scratch folder
                     and warm in the page cache for both; and the same for
                     the 100 MB set (below), our runs and lzop's alternating,
                     medians compared
  durable attachments
                     rbhost packing (RBKorvelanerPJ, format 2) and restoring
                     (RBKorDecrypterPJ) the 100 MB set and a set of 1,000
                     files of 10 KB, in a folder on disk (beside the build
                     folder, not in memory), every output flushed before
                     the answer, beside lzop -1 packing the same files into
                     one file and lzop -d restoring them, each followed by
                     GNU sync of the files written and their folder (one
                     flush per file and per folder, as ours); fastest of N
  peak memory        max RSS of rbhost encrypting and decrypting a 100 MB
                     attachment set (RBKorvelanerPJ / RBKorDecrypterPJ,
                     formats 1 and 2), a 50 MB message (RBKorvelaner /
                     RBKorDecrypter), and RBKorDecrypterPJ refusing an
                     archive bomb (100 format-2 entries of 32,000,000 zero
                     bytes each in a file of a few MB: 3.2 GB claimed), from
                     the kernel's accounting of the child (GNU time), as a
                     multiple of the input size; the bomb's row against its
                     stated bound; and RBDHPRIM on an 8 MB record of long
                     runs (refused: it would expand to 680 MB) and on a
                     record whose long runs expand to just under the 64 MiB
                     bound (a multiple of the text handed back)
"""
import email
import email.policy
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ATTACH_TEXT = "attach-text.txt"
ATTACH_RANDOM = "attach-random.bin"
MAIL_SIZES = (5 << 20, 50 << 20)
SET_BYTES = 100 << 20
MESSAGE_BYTES = 50 << 20
BOMB_ENTRIES = 100
BOMB_ENTRY_BYTES = 32000000  # the most a format-2 entry is packed with


def run_child(argv, stdout=subprocess.DEVNULL, ok=(0,)):
    """Runs argv to its end; returns its wall time in ns. Fails unless it exits 0 (or a code of `ok`)."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter_ns()
        code = subprocess.run(argv, stdout=stdout, stderr=err).returncode
        wall = time.perf_counter_ns() - start
        if code not in ok:
            err.seek(0)
            raise RuntimeError(f"{argv[0]} failed ({code}): {err.read().decode(errors='replace').strip()[:300]}")
    return wall


def fastest(argv, n):
    run_child(argv)  # warms the page cache, not counted
    return min(run_child(argv) for _ in range(n))


def rbhost_call(argv, expect=0):
    """Runs an rbhost call; the method must answer `expect`. Returns max RSS bytes.

    The peak comes from GNU time, not from wait4 here: a child forked from
    this (large) Python process would carry this process's peak with it
    through exec, while time forks from its own small image.
    """
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as peak:
        # rbhost exits 1 after a negative result.
        run_child(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, stdout=out, ok=(1,) if expect < 0 else (0,))
        out.seek(0)
        first = out.readline().strip()
        rss = int(peak.read().split()[-1]) * 1024
    # A failure's line goes on with the code's name and cause.
    if first.split(b" ")[0] != f"result={expect}".encode():
        raise RuntimeError(f"{' '.join(argv[1:4])}...: {first.decode(errors='replace')}")
    return rss


def lzop_rows(inputs, n):
    rows = []
    lzop = shutil.which("lzop")
    if not lzop:
        print("peers: lzop not found; its rows are missing", file=sys.stderr)
        return rows
    # What a run costs with nothing to do (process start, reading an empty
    # file): taken off every lzop figure, so the rows compare the work.
    empty = os.path.join(inputs, "empty")
    open(empty, "wb").close()
    startup = fastest([lzop, "-1", "-c", empty], n)
    for kind, name in (("text", ATTACH_TEXT), ("random", ATTACH_RANDOM)):
        src = os.path.join(inputs, name)
        packed = src + ".lzo"
        with open(packed, "wb") as out:
            subprocess.run([lzop, "-1", "-c", src], stdout=out, check=True)
        rows.append({"path": "AttachPack", "arg": kind, "peer": "lzop -1",
                     "peer_ns": fastest([lzop, "-1", "-c", src], n) - startup, "startup_ns": startup})
        rows.append({"path": "AttachUnpack", "arg": kind, "peer": "lzop -d",
                     "peer_ns": fastest([lzop, "-d", "-c", packed], n) - startup, "startup_ns": startup})
    return rows


def python_email_split(mail, folder):
    """Parse, decode every leaf part and write it, as SplitMime does."""
    message = email.message_from_bytes(mail, policy=email.policy.compat32)
    counter = 1
    for part in message.walk():
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        name = part.get_filename()
        if not name:
            name = {"text/plain": "corps.txt", "text/html": "corps.html"}.get(part.get_content_type())
        if not name:
            name = f"{counter}.txt"
            counter += 1
        with open(os.path.join(folder, os.path.basename(name)), "wb") as f:
            f.write(data)


def scratch_base():
    """Where written files go: as ScratchFolder in bench_inputs.h."""
    env = os.environ.get("KORV_BENCH_SCRATCH")
    if env:
        return env
    return "/dev/shm" if os.access("/dev/shm", os.W_OK) else "/tmp"


def python_email_rows(inputs, n):
    rows = []
    with tempfile.TemporaryDirectory(prefix="korv-pyemail-", dir=scratch_base()) as folder:
        for size in MAIL_SIZES:
            with open(os.path.join(inputs, f"mail-{size}.eml"), "rb") as f:
                mail = f.read()
            python_email_split(mail, folder)  # warm-up
            best = None
            for _ in range(n if size < (20 << 20) else max(1, n - 2)):
                start = time.perf_counter_ns()
                python_email_split(mail, folder)
                t = time.perf_counter_ns() - start
                best = t if best is None else min(best, t)
            rows.append({"path": "MimeSplit", "arg": str(size), "peer": "Python email", "peer_ns": best})
    return rows


def attachment_rows(inputs, build, n):
    rbhost = os.path.join(build, "host", "rbhost")
    keymaker = os.path.join(build, "tools", "korv-keymaker")
    lzop = shutil.which("lzop")
    if not (lzop and os.access(rbhost, os.X_OK) and os.access(keymaker, os.X_OK)):
        print("peers: lzop, rbhost or korv-keymaker missing; no end-to-end attachment rows", file=sys.stderr)
        return []
    rows = []
    with tempfile.TemporaryDirectory(prefix="korv-attach-", dir=scratch_base()) as work, \
            tempfile.TemporaryDirectory(prefix="korv-attach-keys-") as keyhome:
        keys = keyhome + "/"
        year = str(current_year())
        src = os.path.join(work, ATTACH_TEXT)
        shutil.copyfile(os.path.join(inputs, ATTACH_TEXT), src)
        # Keys long enough for every run (about 12 MB of keystream each), so
        # no run comes to the end of its key.
        for owner in ("Master", "alice"):
            subprocess.run([keymaker, "make", keys, owner, year, str(256 << 20)], check=True,
                           stdout=subprocess.DEVNULL)
        target = os.path.join(work, "set.kvz")
        out = os.path.join(work, "out") + "/"
        os.makedirs(out)

        def pack():
            return run_child([rbhost, "call", "RBKorvelanerPJ", src, target, "alice", keys, "dr.bob@example.org", "2"])

        def unpack():
            return run_child([rbhost, "call", "RBKorDecrypterPJ", target, out, keys])

        ours_pack = fastest_of(pack, n)
        ours_unpack = fastest_of(unpack, n)
        restored = os.path.join(out, ATTACH_TEXT)
        if os.path.getsize(restored) != os.path.getsize(src):
            raise RuntimeError("RBKorDecrypterPJ restored a file of the wrong size")
        packed = os.path.join(work, "text.lzo")
        back = os.path.join(work, "back")
        for flags, label in (([], ""), (["-F"], " -F")):
            with open(packed, "wb") as f:
                subprocess.run([lzop, "-1", *flags, "-c", src], stdout=f, check=True)
            peer_pack = fastest([lzop, "-1", *flags, "-f", "-o", packed, src], n)
            peer_unpack = fastest([lzop, "-d", *flags, "-f", "-o", back, packed], n)
            rows.append({"path": "AttachPackFile", "arg": "text", "peer": "lzop -1" + label, "peer_ns": peer_pack,
                         "our_ns": ours_pack})
            rows.append({"path": "AttachUnpackFile", "arg": "text", "peer": "lzop -d" + label,
                         "peer_ns": peer_unpack, "our_ns": ours_unpack})
        rows += set_rows(rbhost, keymaker, lzop, keys, year, hundred_mb_set(inputs, work), work, n)
    return rows


def set_rows(rbhost, keymaker, lzop, keys, year, files, work, n):
    """The 100 MB set packed and restored through rbhost beside lzop -1
    packing the same files into one file and lzop -d restoring them, on the
    scratch folder (memory), the outputs of each run written over the last
    run's as lzop -f does. Ours and the peer's runs alternate, so a change
    in the machine's load falls on both; the medians are compared."""
    size = sum(os.path.getsize(p) for p in files)
    target = os.path.join(work, "set100.kvz")
    out = os.path.join(work, "set100-out") + "/"
    packed = os.path.join(work, "set100.lzo")
    back = os.path.join(work, "set100-back")
    os.makedirs(out)
    os.makedirs(back)

    def pack():
        # alice's key never comes round: made afresh before each run, not timed.
        subprocess.run([keymaker, "make", keys, "alice", year, str(size + (1 << 20)), "--force"], check=True,
                       stdout=subprocess.DEVNULL)
        return run_child([rbhost, "call", "RBKorvelanerPJ", "|".join(files), target, "alice", keys,
                          "dr.bob@example.org", "2"])

    def unpack():
        return run_child([rbhost, "call", "RBKorDecrypterPJ", target, out, keys])

    def peer_pack():
        return run_child([lzop, "-1", "-f", "-o", packed] + files)

    def peer_unpack():
        # 2: lzop's warning that a multi-file archive restores its names
        return run_child([lzop, "-d", "-f", "-p" + back, packed], ok=(0, 2))

    times = {f: [] for f in (pack, peer_pack, unpack, peer_unpack)}
    for f in times:
        f()  # warms the page cache, not counted
    for _ in range(max(5, n)):
        for f in times:
            times[f].append(f())
    restored = sum(os.path.getsize(os.path.join(out, p)) for p in os.listdir(out))
    if restored != size:
        raise RuntimeError(f"100 MB set: {restored} bytes restored of {size}")
    med = {f: statistics.median(v) for f, v in times.items()}
    return [{"path": "AttachPackFile", "arg": "100 MB set", "peer": "lzop -1", "peer_ns": med[peer_pack],
             "our_ns": med[pack]},
            {"path": "AttachUnpackFile", "arg": "100 MB set", "peer": "lzop -d", "peer_ns": med[peer_unpack],
             "our_ns": med[unpack]}]


def hundred_mb_set(inputs, work):
    """The 30 MB text, the 30 MB random file and two 20 MB files made of
    halves of both: 100 MB in all, each file below the 32,000,000 bytes that
    a format-2 entry may hold."""
    with open(os.path.join(inputs, ATTACH_TEXT), "rb") as f:
        text = f.read()
    with open(os.path.join(inputs, ATTACH_RANDOM), "rb") as f:
        rand = f.read()
    files = [os.path.join(inputs, ATTACH_TEXT), os.path.join(inputs, ATTACH_RANDOM)]
    rest = (SET_BYTES - len(text) - len(rand)) // 2
    for i in range(2):
        files.append(os.path.join(work, f"mixed{i}.bin"))
        with open(files[-1], "wb") as f:
            f.write(text[i * rest // 2: (i + 1) * rest // 2])
            f.write(rand[i * (rest - rest // 2): (i + 1) * (rest - rest // 2)])
    return files


def durable_rows(inputs, build, n):
    rbhost = os.path.join(build, "host", "rbhost")
    keymaker = os.path.join(build, "tools", "korv-keymaker")
    lzop = shutil.which("lzop")
    sync = shutil.which("sync")
    if not (lzop and sync and os.access(rbhost, os.X_OK) and os.access(keymaker, os.X_OK)):
        print("peers: lzop, sync, rbhost or korv-keymaker missing; no durable attachment rows", file=sys.stderr)
        return []
    rows = []
    # On disk: beside the build folder, where flushes cost what they cost.
    with tempfile.TemporaryDirectory(prefix="korv-durable-", dir=os.path.abspath(build)) as work:
        keys = os.path.join(work, "keys") + "/"
        os.makedirs(keys)
        year = str(current_year())
        with open(os.path.join(inputs, ATTACH_TEXT), "rb") as f:
            text = f.read()
        small = os.path.join(work, "small")
        os.makedirs(small)
        thousand = []
        for i in range(1000):
            thousand.append(os.path.join(small, f"cr{i:04d}.txt"))
            with open(thousand[-1], "wb") as f:
                f.write(text[i * 10240:(i + 1) * 10240])
        sets = (("100 MB set", hundred_mb_set(inputs, work)), ("1,000 files of 10 KB", thousand))
        subprocess.run([keymaker, "make", keys, "Master", year, str(16 << 20)], check=True, stdout=subprocess.DEVNULL)
        for label, files in sets:
            size = sum(os.path.getsize(p) for p in files)
            target = os.path.join(work, "set.kvz")
            out = os.path.join(work, "out")
            packed = os.path.join(work, "set.lzo")
            back = os.path.join(work, "back")

            def pack():
                # alice's key never comes round: made afresh, not timed.
                subprocess.run([keymaker, "make", keys, "alice", year, str(size + (1 << 20)), "--force"], check=True,
                               stdout=subprocess.DEVNULL)
                return run_child([rbhost, "call", "RBKorvelanerPJ", "|".join(files), target, "alice", keys,
                                  "dr.bob@example.org", "2"])

            def unpack():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                return run_child([rbhost, "call", "RBKorDecrypterPJ", target, out + "/", keys])

            def peer_pack():
                return (run_child([lzop, "-1", "-f", "-o", packed] + files) + run_child([sync, packed, work]))

            def peer_unpack():
                shutil.rmtree(back, ignore_errors=True)
                os.makedirs(back)
                # 2: lzop's warning that a multi-file archive restores its names
                t = run_child([lzop, "-d", "-f", "-p" + back, packed], ok=(0, 2))
                return t + run_child([sync] + [os.path.join(back, p) for p in os.listdir(back)] + [back])

            runs = max(2, n // 2)
            ours_pack, theirs_pack = fastest_of(pack, runs), fastest_of(peer_pack, runs)
            ours_unpack, theirs_unpack = fastest_of(unpack, runs), fastest_of(peer_unpack, runs)
            restored = sum(os.path.getsize(os.path.join(out, p)) for p in os.listdir(out))
            if restored != size:
                raise RuntimeError(f"{label}: {restored} bytes restored of {size}")
            rows.append({"path": "AttachPackDurable", "arg": label, "peer": "lzop -1 + sync", "peer_ns": theirs_pack,
                         "our_ns": ours_pack})
            rows.append({"path": "AttachUnpackDurable", "arg": label, "peer": "lzop -d + sync",
                         "peer_ns": theirs_unpack, "our_ns": ours_unpack})
    return rows


def fastest_of(fn, n):
    fn()  # warms the page cache, not counted
    return min(fn() for _ in range(n))


def current_year():
    return time.localtime().tm_year


def hprim_record(runs):
    """An HPRIM record (mode 5: no conversion) whose body is `runs` runs of
    255 dashes, scrambled with the key "k", and the length of its text."""
    header = bytearray(b" " * 256)
    header[0:4] = b"LABO"
    header[120:122] = b"05"
    body = b"\x02-\xff" * runs + b"!"
    scrambled = bytes(b ^ ord("k") for b in body)
    return bytes(header) + scrambled, runs * 255


def hprim_memory_rows(rbhost, work):
    rows = []
    record_file = os.path.join(work, "report.hpr")
    # 8 MB of long runs: refused (-63) before any text is allocated.
    record, _ = hprim_record((8 << 20) // 3)
    with open(record_file, "wb") as f:
        f.write(record)
    rss = rbhost_call([rbhost, "call", "RBDHPRIM", "@" + record_file, str(len(record)), "k"], expect=-63)
    rows.append({"what": f"RBDHPRIM, {len(record) >> 20} MB record of long runs (refused)", "max_rss_bytes": rss,
                 "size_bytes": len(record)})
    # Just under the bound: the multiple is of the text handed back, which
    # the host emulator copies twice more on its side.
    record, text_bytes = hprim_record(((64 << 20) - 2) // 255)
    with open(record_file, "wb") as f:
        f.write(record)
    rss = rbhost_call([rbhost, "call", "RBDHPRIM", "@" + record_file, str(len(record)), "k"])
    rows.append({"what": f"RBDHPRIM, {len(record) >> 10} KB record, {text_bytes / (1 << 20):.0f} MB text", "max_rss_bytes": rss,
                 "size_bytes": text_bytes})
    return rows


def memory_rows(inputs, build):
    rbhost = os.path.join(build, "host", "rbhost")
    keymaker = os.path.join(build, "tools", "korv-keymaker")
    if not (os.access(rbhost, os.X_OK) and os.access(keymaker, os.X_OK)):
        print("peers: rbhost or korv-keymaker missing; no memory rows", file=sys.stderr)
        return []
    rows = []
    with tempfile.TemporaryDirectory(prefix="korv-mem-") as work:
        keys = os.path.join(work, "keys") + "/"
        os.makedirs(keys)
        year = str(current_year())

        def make_key(owner, length):
            subprocess.run([keymaker, "make", keys, owner, year, str(length), "--force"], check=True,
                           stdout=subprocess.DEVNULL)

        # The master key wraps round its body; alice's own key never comes
        # round, so it is made afresh, big enough, before each encryption.
        make_key("Master", 16 << 20)

        def fresh_user_key(data_bytes):
            make_key("alice", data_bytes + (1 << 20))
        files = hundred_mb_set(inputs, work)
        size = sum(os.path.getsize(p) for p in files)
        for fmt in (1, 2):
            target = os.path.join(work, f"set{fmt}.kvz")
            out = os.path.join(work, f"out{fmt}") + "/"
            os.makedirs(out)
            fresh_user_key(size)
            rss = rbhost_call([rbhost, "call", "RBKorvelanerPJ", "|".join(files), target, "alice", keys,
                               "dr.bob@example.org", str(fmt)])
            rows.append({"what": f"RBKorvelanerPJ format {fmt}, {size >> 20} MB set", "max_rss_bytes": rss,
                         "size_bytes": size})
            rss = rbhost_call([rbhost, "call", "RBKorDecrypterPJ", target, out, keys])
            restored = sum(os.path.getsize(os.path.join(out, p)) for p in os.listdir(out))
            if restored != size:
                raise RuntimeError(f"format {fmt}: {restored} bytes restored of {size}")
            rows.append({"what": f"RBKorDecrypterPJ format {fmt}, {size >> 20} MB set", "max_rss_bytes": rss,
                         "size_bytes": size})
            shutil.rmtree(out)
            os.remove(target)
        # A 50 MB message: report text (CR LF lines), through the plug-in.
        with open(os.path.join(inputs, ATTACH_TEXT), "rb") as f:
            text = f.read()
        message = os.path.join(work, "message.txt")
        with open(message, "wb") as f:
            body = (text * (MESSAGE_BYTES // len(text) + 1))[:MESSAGE_BYTES]
            f.write(body.replace(b"\x00", b" "))
        encrypted = os.path.join(work, "message.enc")
        fresh_user_key(MESSAGE_BYTES)
        rss = rbhost_call([rbhost, "--save", f"resultat={encrypted}", "call", "RBKorvelaner",
                           "@" + message, "alice", keys, "dr.bob@example.org", "", ""])
        rows.append({"what": "RBKorvelaner, 50 MB message", "max_rss_bytes": rss, "size_bytes": MESSAGE_BYTES})
        if os.path.getsize(encrypted) < MESSAGE_BYTES:
            raise RuntimeError("message encryption gave a short text")
        decrypted = os.path.join(work, "message.dec")
        rss = rbhost_call([rbhost, "--save", f"resultat={decrypted}", "call", "RBKorDecrypter",
                           "@" + encrypted, keys])
        rows.append({"what": "RBKorDecrypter, 50 MB message", "max_rss_bytes": rss, "size_bytes": MESSAGE_BYTES})
        if os.path.getsize(decrypted) < MESSAGE_BYTES:
            raise RuntimeError("message decryption gave a short text")
        rows += hprim_memory_rows(rbhost, work)
        os.remove(message)
        os.remove(encrypted)
        os.remove(decrypted)
        rows.append(bomb_row(work, keys, rbhost, fresh_user_key))
    return rows


def bomb_row(work, keys, rbhost, fresh_user_key):
    """RBKorDecrypterPJ on an archive bomb: one file of zeros packed 100
    times in format 2. The extraction restores one entry at a time and
    refuses the archive (-53) once 1 GiB is restored, removing what it wrote.
    Its stated bound: three copies of the encrypted file (the payload
    decryption), the work buffer of one entry (at most twice the entry, as it
    grows by doubling) and the host emulator's own 16 MB."""
    zeros = os.path.join(work, "zeros.bin")
    with open(zeros, "wb") as f:
        f.truncate(BOMB_ENTRY_BYTES)
    bomb = os.path.join(work, "bomb.kvz")
    fresh_user_key(BOMB_ENTRY_BYTES)
    rbhost_call([rbhost, "call", "RBKorvelanerPJ", "|".join([zeros] * BOMB_ENTRIES), bomb, "alice", keys,
                 "dr.bob@example.org", "2"])
    out = os.path.join(work, "bomb-out") + "/"
    os.makedirs(out)
    rss = rbhost_call([rbhost, "call", "RBKorDecrypterPJ", bomb, out, keys], expect=-53)
    if os.listdir(out):
        raise RuntimeError(f"the refused bomb left {len(os.listdir(out))} files")
    size = os.path.getsize(bomb)
    bound = 3 * size + 2 * BOMB_ENTRY_BYTES + (16 << 20)
    return {"what": f"RBKorDecrypterPJ refusing a bomb of {BOMB_ENTRIES} entries "
                    f"({BOMB_ENTRIES * BOMB_ENTRY_BYTES / 1e9:.1f} GB claimed)",
            "max_rss_bytes": rss, "size_bytes": size, "bound_bytes": bound}


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    inputs, build, out = sys.argv[1], sys.argv[2], sys.argv[3]
    quick = "--quick" in sys.argv[4:]
    n = 3 if quick else 7
    result = {"rows": [], "memory": []}
    for what, fn in (("lzop", lambda: lzop_rows(inputs, n)), ("Python email", lambda: python_email_rows(inputs, n)),
                     ("attachments end to end", lambda: attachment_rows(inputs, build, n)),
                     ("durable attachments", lambda: durable_rows(inputs, build, n))):
        try:
            result["rows"] += fn()
        except Exception as e:  # a missing peer is reported, the rest goes on
            print(f"peers: {what}: {e}", file=sys.stderr)
    try:
        result["memory"] = memory_rows(inputs, build)
    except Exception as e:
        print(f"peers: memory: {e}", file=sys.stderr)
    with open(out, "w") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
