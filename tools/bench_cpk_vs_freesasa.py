#!/usr/bin/env python3
"""CPK volume and area benchmark beside FreeSASA (not a CI test): for 100 to 3,000 atoms, the time and peak
memory of the CPK computation (mechanics/properties/bench/cpk_volume_bench.cpp, each size in its own process)
and of FreeSASA's command line (Lee-Richards, 5000 slices, as tools/make_sasa_reference.py runs it) on the
same atoms, then the exponents fitted (least squares of the logarithms on log atoms).

Usage: python3 tools/bench_cpk_vs_freesasa.py BENCH [--sizes 100,300,1000,3000]
BENCH is a built properties_bench (a Release tree: build-rel/bin/properties_bench); needs the Debian package
freesasa. The atoms are tiled as the benchmark tiles them: copies of sildenafil_core_1 12 A apart.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MOLECULE = os.path.join(ROOT, "mechanics/properties/tests/data/cpk_sasa/sildenafil_core_1.sasa")


def tile(count):
    mol = []
    with open(MOLECULE) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            w = line.split()
            mol.append((w[0], float(w[1]), float(w[2]), float(w[3]), float(w[4])))
    per = len(mol)
    side = math.ceil((count / per) ** (1 / 3) - 1e-12)
    atoms = []
    for a in range(count):
        copy, atom = divmod(a, per)
        i, j, k = copy % side, (copy // side) % side, copy // (side * side)
        el, x, y, z, r = mol[atom]
        atoms.append((el, x + 12.0 * i, y + 12.0 * j, z + 12.0 * k, r))
    return atoms


def timed(cmd):
    """Wall time (s), peak resident memory (MiB) and standard output of one process."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed" % cmd[0])
    return wall, usage.ru_maxrss / 1024.0, out


def fit(sizes, values):
    lx = [math.log(s) for s in sizes]
    ly = [math.log(max(v, 1e-9)) for v in values]
    mx, my = sum(lx) / len(lx), sum(ly) / len(ly)
    return sum((a - mx) * (b - my) for a, b in zip(lx, ly)) / sum((a - mx) ** 2 for a in lx)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench")
    ap.add_argument("--sizes", default="100,300,1000,3000")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for n in sizes:
            _, peak, out = timed([args.bench, "--benchmark_filter=BM_CpkVolumeArea/%d$" % n,
                                  "--benchmark_format=json"])
            result = json.loads(out)["benchmarks"][0]
            cpk_ms = result["real_time"]
            pdb = os.path.join(work, "tiled.pdb")
            with open(pdb, "w") as f:
                for i, (el, x, y, z, r) in enumerate(tile(n), 1):
                    f.write("HETATM%5d %-4s LIG A   1    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n"
                            % (i % 100000, (el + str(i))[:4], x, y, z, r, 0.0, el.upper()))
                f.write("END\n")
            wall, fs_peak, fs_out = timed(["freesasa", "--lee-richards", "--resolution=5000",
                                           "--probe-radius=0.000001", "--radius-from-occupancy", "--hetatm",
                                           "--hydrogen", "--format=json", pdb])
            fs_area = json.loads(fs_out)["results"][0]["structure"][0]["area"]["total"]
            rows.append((n, cpk_ms, peak, wall * 1000, fs_peak, result["area"], fs_area))
    print("%6s %12s %10s %14s %12s %12s %12s" % ("atoms", "cpk ms", "cpk MiB", "freesasa ms", "fs MiB",
                                                 "cpk area", "fs area"))
    for n, ms, peak, fms, fpeak, a, fa in rows:
        print("%6d %12.2f %10.1f %14.1f %12.1f %12.3f %12.3f" % (n, ms, peak, fms, fpeak, a, fa))
    ns = [r[0] for r in rows]
    print("fitted exponent: cpk time %.2f, freesasa time %.2f (freesasa's includes its process start)"
          % (fit(ns, [r[1] for r in rows]), fit(ns, [r[3] for r in rows])))


if __name__ == "__main__":
    main()
