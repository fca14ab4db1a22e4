#!/usr/bin/env python3
"""Same results from two engines (not a CI test): a change meant only for speed must leave the numbers alone.

Runs the same jobs with engine A (the landed code's build) and engine B, and compares every number of their
archives and property archives (energies, coordinates, gradients, charges; the processor-time records left out):
  - single points ("NOOPT") of water boxes (tools/make_water_box.py, 2,100 and 9,999 atoms) with MMFF94 and its
    plain-Coulomb form (MMFFUB), with the default final solvation and with POSTSOLVENT=NONE;
  - periodic dynamics ("DYNAMICS MMFF94 NVE TIME_STEP=0.5 PBC USE_MASA_NB CUBE=edge POSTSOLVENT=NONE") of a
    3,000-atom box after 1, 2, ..., 10 steps: the first ten frames.
A real value x of A and y of B agree when |x - y| <= TOL x the largest magnitude of the record's values (so a
gradient is compared as a whole, and components near zero are not held to a relative bound of their own);
integers and words must be equal. Prints the worst relative difference per job and exits 1 when one is above
TOL (default 1e-9).

Usage: python3 tools/compare_engine_results.py ENGINE_A ENGINE_B [--tol 1e-9] [--quick]
Each engine is build/bin/ZQMech with its data files in the folder above its own. --quick leaves out the
9,999-atom box.
"""
import argparse
import os
import subprocess
import sys
import tempfile

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
import bench_scaling  # noqa: E402  (read_box, write_input)

SKIPPED = ("MECH_CPUTIME",)  # records that differ from run to run


def records(path):
    """Records of an archive or property archive: (name, list of tokens). A record starts at a line that
    begins with a word in capitals (a section or a PROP line) and runs to the next such line."""
    out, name, tokens = [], None, []
    with open(path, errors="replace") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            head = words[0]
            if head[0].isalpha() and head.upper() == head and not _number(head):
                if name is not None:
                    out.append((name, tokens))
                name = " ".join(words[:3]) if head == "PROP" else head
                tokens = words[1:] if head != "PROP" else words[3:]
            elif name is not None:
                tokens.extend(words)
    if name is not None:
        out.append((name, tokens))
    return out


def _number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


def compare(path_a, path_b):
    """Worst relative difference over the records of two files; a mismatch of structure is infinite."""
    ra, rb = records(path_a), records(path_b)
    if [n for n, _ in ra] != [n for n, _ in rb]:
        return float("inf"), "the records differ"
    worst, where = 0.0, ""
    for (name, ta), (_, tb) in zip(ra, rb):
        if any(s in name for s in SKIPPED):
            continue
        if len(ta) != len(tb):
            return float("inf"), f"{name}: {len(ta)} and {len(tb)} values"
        reals = [(float(a), float(b)) for a, b in zip(ta, tb) if _number(a) and _number(b)]
        scale = max([abs(a) for a, _ in reals] + [1e-300])
        for a, b in zip(ta, tb):
            if _number(a) and _number(b):
                if ("." in a or "e" in a.lower()) and ("." in b or "e" in b.lower()):
                    d = abs(float(a) - float(b)) / scale
                    if d > worst:
                        worst, where = d, name
                elif a != b:
                    return float("inf"), f"{name}: {a} and {b}"
            elif a != b:
                return float("inf"), f"{name}: {a} and {b}"
    return worst, where


def run(engine, folder):
    out = os.path.join(folder, "output")
    for name in ("output", "archive", "proparc"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    code = subprocess.run([engine, f"*PATH*{folder}/?NAME?box", "-u", "-i", "input.cur", "-o", "output"],
                          cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if code not in (0, 2) or not os.path.exists(out):
        sys.exit(f"compare_engine_results.py: {engine} failed in {folder} (status {code})")


def job(engines, scratch, label, keywords, atoms, tol):
    worst, where = 0.0, ""
    files = []
    for k, engine in enumerate(engines):
        folder = os.path.join(scratch, f"{label.replace(' ', '_')}_{k}")
        os.makedirs(folder, exist_ok=True)
        bench_scaling.write_input(os.path.join(folder, "input.cur"), keywords, atoms)
        run(engine, folder)
        files.append(folder)
    for name in ("archive", "proparc"):
        a, b = (os.path.join(f, name) for f in files)
        if os.path.exists(a) != os.path.exists(b):
            worst, where = float("inf"), f"{name} written by one engine only"
        elif os.path.exists(a):
            d, w = compare(a, b)
            if d > worst:
                worst, where = d, f"{name} {w}"
    mark = "ok" if worst <= tol else "DIFFERS"
    print(f"{label:40s} worst {worst:.2e}  {where}  {mark}", flush=True)
    return worst <= tol


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("engine_a")
    ap.add_argument("engine_b")
    ap.add_argument("--tol", type=float, default=1e-9)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    engines = [os.path.abspath(args.engine_a), os.path.abspath(args.engine_b)]
    maker = os.path.join(TOOLS, "make_water_box.py")
    good = True
    with tempfile.TemporaryDirectory(prefix="zq_same_") as scratch:
        boxes = {}
        for waters in (700, 1000) + (() if args.quick else (3333,)):
            path = os.path.join(scratch, f"water{waters}.sdf.gz")
            edge = subprocess.run([sys.executable, maker, str(waters), "1", path], check=True,
                                  capture_output=True, text=True).stdout.strip().split("=")[-1]
            boxes[waters] = (float(edge), bench_scaling.read_box(path))
        for waters in (700,) + (() if args.quick else (3333,)):
            atoms = boxes[waters][1]
            for ff in ("MMFF94", "MMFFUB"):
                for solvent in ("", " POSTSOLVENT=NONE"):
                    label = f"NOOPT {ff}{solvent} {len(atoms)}"
                    good &= job(engines, scratch, label, f"NOOPT {ff}{solvent}", atoms, args.tol)
        edge, atoms = boxes[1000]
        for steps in range(1, 11):
            keywords = (f"DYNAMICS MMFF94 NVE TIME_STEP=0.5 PBC USE_MASA_NB CUBE={edge} POSTSOLVENT=NONE "
                        f"RAND_SEED=7 OPTCYCLE={steps}")
            good &= job(engines, scratch, f"periodic dynamics {len(atoms)}, step {steps}", keywords, atoms,
                        args.tol)
    sys.exit(0 if good else 1)


if __name__ == "__main__":
    main()
