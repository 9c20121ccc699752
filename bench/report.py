#!/usr/bin/env python3
"""Turns the benchmark results into the performance table.

Pairs: a benchmark named BM_<Path>_Korv/<arg> is compared with each
BM_<Path>_<Peer>/<arg> of the same run. The ratio is the peer's time over
ours (above 1: we are faster); a target of 0.9 means "at least 0.9x the
peer's speed". Whole-program peers (peers.json, written by bench/peers.sh)
carry their own rows. Scaling rows compare the time of one path at sizes
growing tenfold (target: time x <= 11).
"""
import json
import re
import sys
from collections import defaultdict

# Targets by path: minimum speed ratio (peer time / our time).
TARGETS = {
    "Sha1": 0.9,
    "Crc32": 1.0,
    "ArmourEncode": 1.0,
    "ArmourDecode": 1.0,
    "KeystreamXor": 0.5,
}
DEFAULT_TARGET = 1.0


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    bench = load(sys.argv[1]) or {"benchmarks": []}
    peers = load(sys.argv[2]) if len(sys.argv) > 2 else None
    runs = {}
    for b in bench["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        runs[b["name"]] = b["real_time"] * unit
    rows = []
    pat = re.compile(r"^BM_(\w+?)_Korv(\w*)(/.*)?$")
    for name, ours in sorted(runs.items()):
        m = pat.match(name)
        if not m:
            continue
        path, variant, arg = m.group(1), m.group(2), m.group(3) or ""
        for other, theirs in sorted(runs.items()):
            om = re.match(rf"^BM_{re.escape(path)}_(\w+?)({re.escape(arg)})?$", other)
            if not om or other == name or om.group(1).startswith("Korv"):
                continue
            target = TARGETS.get(path, DEFAULT_TARGET)
            ratio = theirs / ours if ours else 0.0
            rows.append((f"{path}{variant}{arg}", fmt_time(ours), f"{om.group(1)} {fmt_time(theirs)}",
                         ratio, target))
    if peers:
        for p in peers.get("rows", []):
            rows.append((p["path"], fmt_time(p["ours_ns"]), f'{p["peer"]} {fmt_time(p["peer_ns"])}',
                         p["peer_ns"] / p["ours_ns"] if p["ours_ns"] else 0.0, p["target"]))
    print("| path | ours | peer | ratio (peer time / ours) | target | met |")
    print("|---|---|---|---|---|---|")
    for path, ours, peer, ratio, target in rows:
        print(f"| {path} | {ours} | {peer} | {ratio:.2f}x | >= {target}x | {'yes' if ratio >= target else 'NO'} |")

    # Scaling: BM_<Path>_Scale/<bytes> rows, sizes growing tenfold or more.
    scale = defaultdict(list)
    for name, t in runs.items():
        m = re.match(r"^BM_(\w+)_Scale/(\d+)", name)
        if m:
            scale[m.group(1)].append((int(m.group(2)), t))
    if peers:
        for s in peers.get("scaling", []):
            scale[s["path"]].append((s["bytes"], s["ns"]))
    if scale:
        print()
        print("| scaling | size | time | size x | time x | met (time x <= 1.1 * size x) |")
        print("|---|---|---|---|---|---|")
        for path, pts in sorted(scale.items()):
            pts.sort()
            for (s0, t0), (s1, t1) in zip(pts, pts[1:]):
                sx, tx = s1 / s0, t1 / t0
                print(f"| {path} | {s0} -> {s1} | {fmt_time(t0)} -> {fmt_time(t1)} | {sx:.0f} | {tx:.1f} | "
                      f"{'yes' if tx <= 1.1 * sx else 'NO'} |")
    if peers:
        for m in peers.get("memory", []):
            print(f"\npeak memory, {m['what']}: {m['max_rss_mb']:.0f} MB for {m['size_mb']:.0f} MB "
                  f"({m['max_rss_mb'] / m['size_mb']:.2f}x)")


if __name__ == "__main__":
    main()
