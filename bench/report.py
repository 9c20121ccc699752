#!/usr/bin/env python3
"""Turns the benchmark results into the one performance table.

usage: report.py BENCH_JSON [PEERS_JSON]

Naming (bench/*.cpp):
  BM_<Path>_Korv<Variant>/<arg>   our figure (Variant may be empty)
  BM_<Path>_<Peer>/<arg>          a peer doing the same work in the same
                                  binary on the same input, e.g. BM_Crc32_Zlib
  BM_<Path>_Scale/<bytes>         one path at sizes growing tenfold or more
Benchmarks of the paths in SCALED also make scaling rows from their
numeric <arg> (the size in bytes), so BM_MimeSplit_Korv/5242880 and
/52428800 need no separate Scale rows.

Whole-program peers (lzop, Python's email) are timed by bench/peers.py on
the files that `korv_bench --write-inputs DIR` writes (bench/bench_inputs.h);
benchmarks that face such a peer take their input from bench_inputs.h so
both sides see the same bytes. peers.json holds
  rows:    {path, arg, peer, peer_ns[, startup_ns]}   paired with
           BM_<path>_Korv/<arg> (or with our_ns when the row carries it);
           startup_ns, a whole-program peer's cost of starting with nothing
           to do, is already taken off peer_ns and only shown
  memory:  {what, max_rss_bytes, size_bytes[, bound_bytes]}: a row with
           a bound is met when its peak stays at or below it
Benchmark counters named peak_copies* (peak memory over input size) are
listed with the memory rows.

The ratio is the peer's time over ours: above 1 we are faster. A target of
0.9 means "at least 0.9x the peer's speed"; a time budget such as "at most
1.2x lzop's time" is the speed target 1/1.2. With repetitions, each figure
is the fastest repetition.
"""
import json
import re
import sys
from collections import defaultdict

# Minimum speed ratio (peer time / our time), by path or by (path, peer).
TARGETS = {
    "Sha1": (0.9, ">= 0.9x"),
    "Crc32": (1.0, ">= 1x"),
    "ArmourEncode": (1.0, ">= 1x"),
    "ArmourDecode": (1.0, ">= 1x"),
    "KeystreamXor": (0.5, ">= 0.5x"),
    "AttachPack": (1 / 1.2, ">= 0.83x (time <= 1.2x)"),
    "AttachUnpack": (1 / 1.2, ">= 0.83x (time <= 1.2x)"),
    ("MimeSplit", "Python email"): (10.0, ">= 10x"),
    ("MimeSplit", "GMime"): (1.5, ">= 1.5x"),
    ("MimeSplit", "GMime", "52428800"): (2.5, ">= 2.5x"),
    ("Crc32", "Libdeflate"): (1.0, ">= 1x"),
    ("Crc32", "IsaL"): (None, "(information)"),
    ("Crc32", "Zlib"): (None, "(information)"),
    ("ArmourEncode", "Modp"): (1.0, ">= 1x"),
    ("ArmourDecode", "Modp"): (1.0, ">= 1x"),
    ("ArmourEncode", "Memcpy"): (0.5, ">= 0.5x"),
    ("ArmourDecode", "Memcpy"): (0.5, ">= 0.5x"),
    ("ArmourEncode", "OpenSSL"): (None, "(information)"),
    ("ArmourDecode", "OpenSSL"): (None, "(information)"),
    ("CodePageMap", "Memcpy"): (0.5, ">= 0.5x"),
    ("CodePageToMac", "Memcpy"): (None, "(information)"),
    ("CodePageToWindows", "Memcpy"): (None, "(information)"),
    ("EncryptMessage", "Memcpy"): (0.2, ">= 0.2x"),
    ("DecryptMessage", "Memcpy"): (0.2, ">= 0.2x"),
    ("EncryptWithId", "NoId"): (1 / 1.2, ">= 0.83x (time <= 1.2x)"),
    ("StepConvert", "Memcpy"): (None, "(information)"),
    ("StepArmour", "Memcpy"): (None, "(information)"),
    ("StepDecode", "Memcpy"): (None, "(information)"),
    ("StepWiden", "Memcpy"): (None, "(information)"),
    ("StepLayers", "Pread"): (None, "(information)"),
    ("StepLayersDisk", "Pread"): (None, "(information)"),
    ("StepDigest", "OpenSSL"): (None, "(information)"),
    ("SmallEncryption", "TwoFsyncs"): (20.0, ">= 20x (the rest <= 0.05x the flushes)"),
    ("AttachPackFile", "lzop -1"): (1.0, ">= 1x"),
    ("AttachPackFile", "lzop -1", "100 MB set"): (1.2, ">= 1.2x"),
    ("AttachUnpackFile", "lzop -d", "100 MB set"): (1.2, ">= 1.2x"),
    ("AttachUnpackFile", "lzop -d"): (1.0, ">= 1x"),
    ("AttachPackFile", "lzop -1 -F"): (None, "(information)"),
    ("AttachPackDurable", "lzop -1 + sync"): (None, "(information)"),
    ("AttachUnpackDurable", "lzop -d + sync"): (None, "(information)"),
    ("AttachUnpackFile", "lzop -d -F"): (None, "(information)"),
}
# Time budgets of benchmarks that face no peer, by (path, variant): ns.
TIME_BUDGETS = {
    ("MimeSplit", "TinyParts"): (1e9, "time < 1 s"),
}
DEFAULT_TARGET = (1.0, ">= 1x")
# Paths whose numeric argument is a size: they give scaling rows.
SCALED = ("MessageRoundTrip", "EncryptMessage", "DecryptMessage", "MimeSplit", "HprimDecode")
# Scaling target: time grows at most 1.1 times as fast as the size.
SCALE_SLACK = 1.1
# A first call (fresh process) takes at most this many times the steady time.
FIRST_CALL_SLACK = 1.5


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError, TypeError):
        return None


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def fmt_bytes(n):
    for unit, scale in (("GB", 1 << 30), ("MB", 1 << 20), ("KB", 1 << 10)):
        if n >= scale:
            return f"{n / scale:.3g} {unit}"
    return f"{n} B"


def fmt_arg(arg):
    return fmt_bytes(int(arg)) if arg.isdigit() and int(arg) >= 1024 else arg


def target_of(path, peer, arg=""):
    return TARGETS.get((path, peer, arg)) or TARGETS.get((path, peer)) or TARGETS.get(path) or DEFAULT_TARGET


def collect(bench):
    """Fastest real time (ns) and bytes/s by name, peak_copies counters, and
    the benchmarks that reported an error."""
    runs, rates, copies, failed = {}, {}, {}, {}
    for b in (bench or {}).get("benchmarks", []):
        if b.get("error_occurred"):
            failed[b.get("run_name", b["name"])] = b.get("error_message", "failed")
            continue
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        t = b["real_time"] * unit
        if name not in runs or t < runs[name]:
            runs[name] = t
            if "bytes_per_second" in b:
                rates[name] = b["bytes_per_second"]
        for counter, value in b.items():
            if counter.startswith("peak_copies"):
                key = name + counter[len("peak_copies"):].replace("_", " ")
                copies[key] = max(copies.get(key, 0.0), value)
    return runs, rates, copies, failed


def figure(name, runs, rates):
    t = runs[name]
    if name in rates and rates[name] > 0:
        return f"{fmt_time(t)} ({rates[name] / 1e6:.0f} MB/s)"
    return fmt_time(t)


def main():
    bench = load(sys.argv[1]) if len(sys.argv) > 1 else None
    peers = (load(sys.argv[2]) if len(sys.argv) > 2 else None) or {}
    runs, rates, copies, failed = collect(bench)
    rows = []  # path, ours, peer, ratio, target text, met

    pat = re.compile(r"^BM_(\w+?)_Korv(\w*)(/.*)?$")
    for name in sorted(runs):
        m = pat.match(name)
        if not m:
            continue
        path, variant, arg = m.group(1), m.group(2), m.group(3) or ""
        for other in sorted(runs):
            om = re.match(rf"^BM_{re.escape(path)}_(\w+?){re.escape(arg)}$", other)
            if not om or other == name or om.group(1).startswith("Korv") or om.group(1) == "Scale":
                continue
            peer = om.group(1)
            goal, text = target_of(path, peer, arg[1:])
            ratio = runs[other] / runs[name] if runs[name] else 0.0
            label = f"{path}{' ' + variant if variant else ''}{' ' + fmt_arg(arg[1:]) if arg else ''}"
            # A variant (BM_<Path>_Korv<Variant>) is shown for information:
            # the target holds for the default path.
            info = variant or goal is None
            rows.append((label, figure(name, runs, rates), f"{peer} {figure(other, runs, rates)}",
                         f"{ratio:.2f}x", "(information)" if variant else text, None if info else ratio >= goal))

    for p in peers.get("rows", []):
        path, arg, peer = p["path"], str(p.get("arg", "")), p["peer"]
        ours_name = f"BM_{path}_Korv" + (f"/{arg}" if arg else "")
        ours = p.get("our_ns") or runs.get(ours_name)
        label = f"{path}{' ' + fmt_arg(arg) if arg else ''}"
        goal, text = target_of(path, peer, arg)
        if not ours or not p.get("peer_ns"):
            rows.append((label, fmt_time(ours) if ours else "missing", f"{peer} {fmt_time(p['peer_ns']) if p.get('peer_ns') else 'missing'}",
                         "-", text, False))
            continue
        ratio = p["peer_ns"] / ours
        ours_text = figure(ours_name, runs, rates) if ours_name in runs and not p.get("our_ns") else fmt_time(ours)
        note = f" (+{fmt_time(p['startup_ns'])} start)" if p.get("startup_ns") else ""
        rows.append((label, ours_text, f"{peer} {fmt_time(p['peer_ns'])}{note}", f"{ratio:.2f}x", text,
                     None if goal is None else ratio >= goal))

    # First calls of a fresh process beside the steady figure of the same
    # path and size: within FIRST_CALL_SLACK times its time.
    for name in sorted(runs):
        m = re.match(r"^BM_(\w+?)_KorvFirstCall(/\d+)", name)
        steady = m and f"BM_{m.group(1)}_Korv{m.group(2)}"
        if not m or steady not in runs:
            continue
        ratio = runs[steady] / runs[name] if runs[name] else 0.0
        rows.append((f"{m.group(1)} first call {fmt_arg(m.group(2)[1:])}", figure(name, runs, rates),
                     f"steady {figure(steady, runs, rates)}", f"{ratio:.2f}x",
                     f">= {1 / FIRST_CALL_SLACK:.2f}x (time <= {FIRST_CALL_SLACK}x)", ratio >= 1 / FIRST_CALL_SLACK))

    # Our benchmarks that face no peer: their throughput, for the record.
    paired = {f"BM_{p['path']}_Korv" + (f"/{p['arg']}" if p.get("arg") else "") for p in peers.get("rows", [])}
    for name in sorted(runs):
        m = pat.match(name)
        if not m or name in paired:
            continue
        path, variant, arg = m.group(1), m.group(2), m.group(3) or ""
        if any(re.match(rf"^BM_{re.escape(path)}_(?!Korv|Scale)\w+{re.escape(arg)}$", o) for o in runs):
            continue
        label = f"{path}{' ' + variant if variant else ''}{' ' + fmt_arg(arg[1:]) if arg else ''}"
        budget = TIME_BUDGETS.get((path, variant))
        if budget:
            rows.append((label, figure(name, runs, rates), "-", "-", budget[1], runs[name] < budget[0]))
            continue
        rows.append((label, figure(name, runs, rates), "-", "-", "reported", None))

    # Scaling rows: sizes growing tenfold or more, time x <= 1.1 * size x.
    # A path's BM_<Path>_Scale rows when it has them, else the numeric
    # arguments of its other benchmarks (BM_<Path>_Korv<Variant>/<bytes>,
    # or BM_<Path>/<bytes>), each series on its own.
    series = defaultdict(dict)
    for name, t in runs.items():
        m = re.match(r"^BM_(\w+?)(?:_(Scale|Korv\w*))?/(\d+)$", name)
        if not m:
            continue
        path, kind = m.group(1), m.group(2) or ""
        if kind == "Scale" or path in SCALED:
            series[(path, kind)][int(m.group(3))] = t
    for (path, kind), pts in sorted(series.items()):
        if kind != "Scale" and (path, "Scale") in series:
            continue
        label = path + (f" {kind[4:]}" if kind.startswith("Korv") and kind != "Korv" else "")
        sizes = sorted(pts)
        s0 = sizes[0] if sizes else 0
        for s1 in sizes[1:]:
            if s1 < 5 * s0:  # too close to say anything about growth
                continue
            sx, tx = s1 / s0, pts[s1] / pts[s0]
            rows.append((f"scaling {label} {fmt_bytes(s0)} -> {fmt_bytes(s1)}",
                         f"{fmt_time(pts[s0])} -> {fmt_time(pts[s1])}", "-", f"time x{tx:.1f} for size x{sx:.0f}",
                         f"time x <= {SCALE_SLACK * sx:.0f}", tx <= SCALE_SLACK * sx))
            s0 = s1

    for m in peers.get("memory", []):
        mult = m["max_rss_bytes"] / m["size_bytes"] if m.get("size_bytes") else 0.0
        bound = m.get("bound_bytes")
        rows.append((f"peak memory {m['what']}", f"{fmt_bytes(m['max_rss_bytes'])} max RSS", "-",
                     f"{mult:.2f}x its size", f"<= {fmt_bytes(bound)}" if bound else "reported",
                     m["max_rss_bytes"] <= bound if bound else None))
    for name, c in sorted(copies.items()):
        rows.append((f"peak memory {name[3:]}", f"{c:.2f} copies of the input", "-", f"{c:.2f}x its size",
                     "reported", None))

    print("| path | ours | peer | ratio (peer time / ours) | target | met |")
    print("|---|---|---|---|---|---|")
    for path, ours, peer, ratio, text, met in rows:
        verdict = "-" if met is None else ("yes" if met else "NO")
        print(f"| {path} | {ours} | {peer} | {ratio} | {text} | {verdict} |")
    for name, message in sorted(failed.items()):
        print(f"\nFAILED {name}: {message}")


if __name__ == "__main__":
    main()
