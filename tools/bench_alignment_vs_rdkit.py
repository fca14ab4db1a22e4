#!/usr/bin/python3
"""alignCoords beside RDKit's rdAlignment.GetAlignmentTransform on the same point pairs (not a CI test).

Writes 64 pairs for each n = 4, 8, 16, 32 (a random cloud in a 10 A box and a random rigid motion of it with
0.3 A of noise, fixed seed), runs the Release benchmark alignment_bench on them (ZQ_ALIGN_BENCH_PAIRS) and
times GetAlignmentTransform on the same pairs, then prints calls per second and the ratios.

    /usr/bin/python3 tools/bench_alignment_vs_rdkit.py [path of alignment_bench]
    (default build-rel/bin/alignment_bench of the repository; configure that folder with -DCMAKE_BUILD_TYPE=Release)
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np
from rdkit.Numerics import rdAlignment

SIZES = (4, 8, 16, 32)
PAIRS = 64


def rotation(a, b, c):
    ca, sa, cb, sb, cc, sc = math.cos(a), math.sin(a), math.cos(b), math.sin(b), math.cos(c), math.sin(c)
    rx = np.array([[1, 0, 0], [0, ca, -sa], [0, sa, ca]])
    ry = np.array([[cb, 0, sb], [0, 1, 0], [-sb, 0, cb]])
    rz = np.array([[cc, -sc, 0], [sc, cc, 0], [0, 0, 1]])
    return rx @ ry @ rz


def make_pairs(rng):
    pairs = {}
    for n in SIZES:
        pairs[n] = []
        for _ in range(PAIRS):
            a = np.array([[rng.uniform(-5, 5) for _ in range(3)] for _ in range(n)])
            r = rotation(rng.uniform(-3, 3), rng.uniform(-1.5, 1.5), rng.uniform(-3, 3))
            t = np.array([rng.uniform(-5, 5) for _ in range(3)])
            b = a @ r.T + t + np.array([[rng.gauss(0, 0.3) for _ in range(3)] for _ in range(n)])
            pairs[n].append((a, b))
    return pairs


def rdkit_rate(pairs):
    calls, start = 0, time.perf_counter()
    while time.perf_counter() - start < 1.0:
        for a, b in pairs:
            rdAlignment.GetAlignmentTransform(a, b)
        calls += len(pairs)
    return calls / (time.perf_counter() - start)


def main():
    default = os.path.join(os.path.dirname(__file__), "../build-rel/bin/alignment_bench")
    bench = sys.argv[1] if len(sys.argv) > 1 else default
    pairs = make_pairs(random.Random(38))
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for n in SIZES:
            for a, b in pairs[n]:
                f.write("%d %s %s\n" % (n, " ".join("%.10f" % v for v in a.ravel()),
                                        " ".join("%.10f" % v for v in b.ravel())))
        path = f.name
    try:
        out = subprocess.run([bench, "--benchmark_format=json"], env=dict(os.environ, ZQ_ALIGN_BENCH_PAIRS=path),
                             check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        n, method = (int(x) for x in b["name"].split("/")[1:3])
        ours[(n, method)] = b["items_per_second"]
    print("%4s %14s %14s %16s %9s %9s" % ("n", "method 1 /s", "method 3 /s", "RDKit GAT /s", "ratio 1", "ratio 3"))
    for n in SIZES:
        rd = rdkit_rate(pairs[n])
        print("%4d %14.0f %14.0f %16.0f %9.3f %9.3f" % (n, ours[(n, 1)], ours[(n, 3)], rd, ours[(n, 1)] / rd,
                                                         ours[(n, 3)] / rd))


if __name__ == "__main__":
    main()
