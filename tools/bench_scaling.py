#!/usr/bin/env python3
"""Scaling benchmark of the mechanics engine on water boxes (not a CI test): whole ZQMech processes, as a user
runs them, with the pair lists, the cell method (FARMPM=1 FARELECT=10) and the multipole oct-tree (FARMPM=3).
Per size and run it prints the median wall time, the median processor time (user and system, steadier on a
busy machine) and the peak resident memory of the process, then the exponents fitted (least squares of the
logarithms on log atoms) over the sizes from 5,000 atoms up.
With --phases (needs perf) each single point of the pair lists is also run once under perf's sampler and its
processor time split into phases (the far-class kernel, the classification pass, the Hessian pattern, the
listed classes' kernels, solvation, typing and parameters, reading and writing); each phase's seconds per size
and its exponent are printed, which shows which part of the run sets the growth.
The single points are run with the default keywords and with POSTSOLVENT=NONE, so the cost of the final
solvation pass shows; --no-solvation-data runs a copy of the engine whose params.MMFF94 has no solvation
sections (the case of a parameter file without data for the default model).

Usage: python3 tools/bench_scaling.py ZQMECH [--sizes 1000,5000,...] [--methods pairs,cell,octree]
                                             [--runs sp,sp-nosolv,opt10] [--repeats N] [--seed S]
                                             [--no-solvation-data] [--phases]
ZQMECH is a built engine (a Release tree: build-rel/bin/ZQMech) with its data files in the folder above its
own. The boxes come from tools/make_water_box.py.
"""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import gzip

METHODS = {"pairs": "", "cell": "FARMPM=1 FARELECT=10", "octree": "FARMPM=3"}
RUNS = {"sp": "NOOPT", "sp-nosolv": "NOOPT POSTSOLVENT=NONE", "opt10": "OPT OPTCYCLE=10"}
FIT_FROM = 5000  # atoms: the fitted exponents leave out the smallest box
# Phases of a pair-list single point, each named by the functions whose samples it takes (the innermost frame
# that matches decides); the rest is "other".
PHASES = [("far kernel", ("runFar", "farRowPass", "forEachFarBlock", "calcNbFarBuffered", "calcNbFarPlain",
                          "walkFarPairs")),
          ("classification", ("buildNbGrid",)),
          ("Hessian pattern", ("buildPcgHessianPattern",)),
          ("listed classes", ("calcNbListBuffered", "calcNbList14", "runKernel", "walkPairs")),
          ("solvation", ("olvat", "Sasa", "sasa", "Born")),
          ("typing, parameters", ("setupMmffForceField", "chooseForceField")),
          ("input", ("readMoleculeInput",)),
          ("output", ("writeArchive", "writeJobArchives", "printMm"))]


def read_box(path):
    atoms = []
    with gzip.open(path, "rt") as f:
        for line in f:
            w = line.split()
            if len(w) == 8 and w[:2] == ["M", "V30"] and w[3] in ("O", "H"):
                atoms.append((w[3], float(w[4]), float(w[5]), float(w[6])))
    return atoms


def write_input(path, keywords, atoms):
    with open(path, "w") as f:
        f.write(f"{keywords}\nwater box\n\n")
        for a in atoms:
            f.write(f"{a[0]} {a[1]:12.5f} {a[2]:12.5f} {a[3]:12.5f}\n")
        f.write("END\nBONDS\n")
        for o in range(1, len(atoms) + 1, 3):
            f.write(f"{o} {o + 1} 1\n{o} {o + 2} 1\n")
        f.write("END\n")


def run_once(engine, folder):
    out = os.path.join(folder, "output")
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    proc = subprocess.Popen([engine, f"*PATH*{folder}/?NAME?box", "-u", "-i", "input.cur", "-o", "output"],
                            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 2):  # 2: out of cycles, as OPTCYCLE=10 ends
        sys.exit(f"bench_scaling.py: ZQMech failed in {folder} (status {os.waitstatus_to_exitcode(status)})")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0  # s, s, MB


def phase_seconds(engine, folder, cpu_seconds):
    """Seconds per phase of one run, from perf's samples with call stacks (unwound from DWARF)."""
    data = os.path.join(folder, "perf.data")
    out = os.path.join(folder, "output")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["perf", "record", "-q", "--call-graph", "dwarf,16384", "-F", "49", "-o", data, engine,
                    f"*PATH*{folder}/?NAME?box", "-u", "-i", "input.cur", "-o", "output"], cwd=folder,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    script = subprocess.run(["perf", "script", "-i", data], capture_output=True, text=True).stdout
    os.remove(data)
    counts = {}
    total = 0
    for record in script.split("\n\n"):
        lines = record.strip().split("\n")
        if len(lines) < 2:
            continue
        total += 1
        # The whole frame after the address: names in anonymous namespaces hold spaces.
        frames = [line.split(None, 1)[1] for line in lines[1:] if len(line.split()) > 1]
        phase = next((name for f in frames for name, keys in PHASES if any(k in f for k in keys)), "other")
        counts[phase] = counts.get(phase, 0) + 1
    return {name: cpu_seconds * c / max(total, 1) for name, c in counts.items()}


def engine_without_solvation(engine, scratch):
    """A copy of the engine in a program root of its own, its MMFF94 file without the SASA_ sections."""
    source_root = os.path.dirname(os.path.dirname(engine))
    root = os.path.join(scratch, "root")
    os.makedirs(os.path.join(root, "bin"))
    copy = os.path.join(root, "bin", os.path.basename(engine))
    shutil.copy2(engine, copy)
    for name in os.listdir(source_root):
        if not name.startswith("params."):
            continue
        with open(os.path.join(source_root, name)) as f:
            lines = f.readlines()
        if name == "params.MMFF94":
            kept, skipping = [], False
            for line in lines:
                if line.upper().startswith("$BEGIN SASA_"):
                    skipping = True
                if not skipping:
                    kept.append(line)
                elif line.upper().startswith("$END"):
                    skipping = False
            lines = kept
        with open(os.path.join(root, name), "w") as f:
            f.writelines(lines)
    return copy


def fit(points):
    pts = [(math.log(n), math.log(v)) for n, v in points if n >= FIT_FROM and v > 0]
    if len(pts) < 2:
        return float("nan")
    mx = sum(p[0] for p in pts) / len(pts)
    my = sum(p[1] for p in pts) / len(pts)
    sxx = sum((p[0] - mx) ** 2 for p in pts)
    return sum((p[0] - mx) * (p[1] - my) for p in pts) / sxx


def print_phases(phases):
    names = [name for name, _ in PHASES] + ["other"]
    for run in sorted({r for r, _ in phases}):
        sizes = sorted(n for r, n in phases if r == run)
        print(f"\npair lists, {run}: processor seconds per phase (perf samples) and exponent from {FIT_FROM} up")
        print(f"{'phase':20}" + "".join(f"{n:>9d}" for n in sizes) + "  exponent")
        for name in names:
            row = [phases[(run, n)].get(name, 0.0) for n in sizes]
            if not any(row):
                continue
            print(f"{name:20}" + "".join(f"{v:9.2f}" for v in row) + f"  n^{fit(list(zip(sizes, row))):.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("engine")
    ap.add_argument("--sizes", default="1000,5000,10000,20000,50000")
    ap.add_argument("--methods", default="pairs,cell,octree")
    ap.add_argument("--runs", default="sp,sp-nosolv,opt10")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-solvation-data", action="store_true")
    ap.add_argument("--phases", action="store_true", help="split the pair lists' single points by phase")
    args = ap.parse_args()
    engine = os.path.abspath(args.engine)
    sizes = [int(s) for s in args.sizes.split(",")]
    methods = args.methods.split(",")
    runs = args.runs.split(",")
    for m in methods:
        if m not in METHODS:
            sys.exit(f"bench_scaling.py: unknown method {m}")
    for r in runs:
        if r not in RUNS:
            sys.exit(f"bench_scaling.py: unknown run {r}")
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_water_box.py")
    scratch = tempfile.mkdtemp(prefix="zq_scaling_")
    results = {}
    phases = {}  # (run, atoms) -> seconds per phase
    if args.phases and not shutil.which("perf"):
        sys.exit("bench_scaling.py: --phases needs perf")
    try:
        if args.no_solvation_data:
            engine = engine_without_solvation(engine, scratch)
        print(f"{'method':7} {'run':10} {'atoms':>6} {'time s':>9} {'cpu s':>9} {'peak MB':>9} {'KB/atom':>8}",
              flush=True)
        for size in sizes:
            waters = max(1, round(size / 3))
            box = os.path.join(scratch, f"water{waters}.sdf.gz")
            subprocess.run([sys.executable, maker, str(waters), str(args.seed), box], check=True,
                           stdout=subprocess.DEVNULL)
            atoms = read_box(box)
            for m in methods:
                for r in runs:
                    folder = os.path.join(scratch, f"{m}_{r}_{len(atoms)}")
                    os.makedirs(folder, exist_ok=True)
                    write_input(os.path.join(folder, "input.cur"), f"{RUNS[r]} MMFF94 {METHODS[m]}".strip(),
                                atoms)
                    runs_ = [run_once(engine, folder) for _ in range(args.repeats)]
                    t, c, p = (statistics.median(v) for v in zip(*runs_))
                    results.setdefault((m, r), []).append((len(atoms), t, c, p))
                    print(f"{m:7} {r:10} {len(atoms):6d} {t:9.3f} {c:9.3f} {p:9.1f} {1024 * p / len(atoms):8.2f}",
                          flush=True)
                    if args.phases and m == "pairs" and r != "opt10":
                        phases[(r, len(atoms))] = phase_seconds(engine, folder, c)
        print(f"\nexponents from {FIT_FROM} atoms up (time, processor time, peak memory); solvation pass: "
              "sp / sp-nosolv processor time")
        for (m, r), rows in results.items():
            et = fit([(n, t) for n, t, _, _ in rows])
            ec = fit([(n, c) for n, _, c, _ in rows])
            em = fit([(n, p) for n, _, _, p in rows])
            line = f"{m:7} {r:10} time n^{et:.3f}  cpu n^{ec:.3f}  memory n^{em:.3f}"
            if r == "sp" and (m, "sp-nosolv") in results:
                ratios = [a[2] / b[2] for a, b in zip(rows, results[(m, "sp-nosolv")])]
                line += "  default/NONE " + " ".join(f"{x:.2f}" for x in ratios)
            print(line)
        if phases:
            print_phases(phases)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
