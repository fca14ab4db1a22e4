#!/usr/bin/env python3
"""Runs ZQMech "NOOPT MMFF94 POSTSOLVENT=<model>" on every molecule of the FreeSolv test set
(mechanics/driver/tests/data/freesolv, written by tools/make_freesolv_geometries.py) and compares the printed
" Solvation energy" with the experimental hydration free energy.

Usage (from the repository root, after building ZQMech):
    python3 tools/run_freesolv_solvation.py [--zqmech build/bin/ZQMech] [--jobs 3] [--models SM50R,SM50RCHEAP]
                                            [--out results.txt]

Prints, per model: the mean unsigned error against experiment over the molecules of at most 6 heavy atoms
and over the whole set, the mean signed error, and the ten largest errors; with two models, the mean unsigned
difference between them. --out writes one line per molecule ("id heavy experiment model1 model2 ...").
"""
import argparse
import concurrent.futures
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "mechanics/driver/tests/data/freesolv")
SYMBOLS = {"H", "C", "N", "O", "F", "S", "Cl", "Br"}


def read_sdf(path):
    """{id: (atoms [(symbol, x, y, z)], bonds [(i, j, order)])} of a V2000 file."""
    with gzip.open(path, "rt") as f:
        records = f.read().split("$$$$\n")
    out = {}
    for rec in records:
        lines = rec.split("\n")
        if len(lines) < 4 or not lines[0].strip():
            continue
        na, nb = int(lines[3][:3]), int(lines[3][3:6])
        atoms = []
        for line in lines[4:4 + na]:
            atoms.append((line[31:34].strip(), float(line[0:10]), float(line[10:20]), float(line[20:30])))
        bonds = [(int(l[0:3]), int(l[3:6]), int(l[6:9])) for l in lines[4 + na:4 + na + nb]]
        out[lines[0].strip()] = (atoms, bonds)
    return out


def read_experiment(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            w = line.split("#")[0].split()
            rows.append((w[0], int(w[1]), float(w[2]), line.split("#", 1)[1].strip()))
    return rows


def input_text(keywords, atoms, bonds):
    lines = [keywords, "FreeSolv", "0 1"]
    lines += ["%-2s %12.6f %12.6f %12.6f" % a for a in atoms]
    lines.append("END")
    lines.append("BONDS")
    lines += ["%d %d %d" % b for b in bonds]
    lines.append("END")
    return "\n".join(lines) + "\n"


def run_one(zqmech, model, ident, atoms, bonds):
    work = tempfile.mkdtemp(prefix="zq_freesolv_")
    try:
        with open(os.path.join(work, "input.cur"), "w") as f:
            f.write(input_text("NOOPT MMFF94 POSTSOLVENT=" + model, atoms, bonds))
        subprocess.run([zqmech, "*PATH*%s/?NAME?%s" % (work, ident), "-u", "-i", "input.cur", "-o", "output",
                        "-DDEFUNITS=KCAL"], cwd=work, capture_output=True, timeout=600)
        text = open(os.path.join(work, "output"), errors="replace").read()
        for line in text.split("\n"):
            if line.startswith(" Solvation energy"):
                return float(line.split()[2])
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zqmech", default=os.path.join(ROOT, "build/bin/ZQMech"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--models", default="SM50R,SM50RCHEAP")
    ap.add_argument("--out")
    args = ap.parse_args()
    models = args.models.split(",")
    args.zqmech = os.path.abspath(args.zqmech)
    mols = read_sdf(os.path.join(DATA, "freesolv_mmff94.sdf.gz"))
    rows = read_experiment(os.path.join(DATA, "freesolv_experiment.txt"))
    results = {m: {} for m in models}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {}
        for model in models:
            for ident, _, _, _ in rows:
                atoms, bonds = mols[ident]
                futures[pool.submit(run_one, args.zqmech, model, ident, atoms, bonds)] = (model, ident)
        for fut in concurrent.futures.as_completed(futures):
            model, ident = futures[fut]
            results[model][ident] = fut.result()
    for model in models:
        got = [(ident, heavy, exp, results[model][ident], text) for ident, heavy, exp, text in rows]
        missing = [g[0] for g in got if g[3] is None]
        ok = [g for g in got if g[3] is not None]
        small = [g for g in ok if g[1] <= 6]
        mue = lambda s: sum(abs(g[3] - g[2]) for g in s) / max(len(s), 1)
        mse = sum(g[3] - g[2] for g in ok) / max(len(ok), 1)
        print("%s: %d molecules, no energy for %d %s" % (model, len(ok), len(missing), " ".join(missing[:10])))
        print("  mean unsigned error: %.3f kcal/mol (<= 6 heavy atoms, %d), %.3f (all, %d); mean signed %.3f"
              % (mue(small), len(small), mue(ok), len(ok), mse))
        print("  worst ten (calculated - experiment):")
        for g in sorted(ok, key=lambda g: -abs(g[3] - g[2]))[:10]:
            print("    %-16s %7.2f %7.2f %+7.2f  %s" % (g[0], g[3], g[2], g[3] - g[2], g[4]))
    if len(models) == 2:
        a, b = models
        both = [i for i, _, _, _ in rows if results[a][i] is not None and results[b][i] is not None]
        diff = [abs(results[a][i] - results[b][i]) for i in both]
        print("%s against %s: mean unsigned difference %.3f kcal/mol, largest %.3f (%d molecules)"
              % (b, a, sum(diff) / max(len(diff), 1), max(diff) if diff else 0.0, len(both)))
    if args.out:
        with open(args.out, "w") as f:
            f.write("# id heavy experiment %s\n" % " ".join(models))
            for ident, heavy, exp, _ in rows:
                vals = " ".join("%.4f" % results[m][ident] if results[m][ident] is not None else "-"
                                for m in models)
                f.write("%s %d %.2f %s\n" % (ident, heavy, exp, vals))
    return 0


if __name__ == "__main__":
    sys.exit(main())
