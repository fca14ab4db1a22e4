#!/usr/bin/env python3
"""What a systematic search with default keywords keeps of the RDKit minima it finds, on the default-search set.

For each molecule of mechanics/engine/tests/data/default_search_reference.txt (written by
tools/make_default_search_reference.py) ZQMech runs twice on the reference start structure:
  kept:  "MMFF94 SEARCHMETHOD=SYST", every other keyword at its default (the folders as a user gets them);
  found: the same with "PRUNEMETHOD=99 MAXCONFS=100000 SKIPPROP", which leaves every conformer the search
         admitted to its list (no pruning, no intermediate clustering, no property runs).
An RDKit minimum (within 3 kcal/mol of RDKit's lowest) counts as found or kept when a conformer folder of that
run lies within 0.5 A heavy-atom RMSD of it, over the stored permutations of the heavy atoms, and within 0.5
kcal/mol of its energy (the reference's own merging: a conformer of the same heavy atoms with a hydrogen turned
several kcal/mol up is another minimum). Prints per molecule the minima, found, kept of found, whether the search found
and kept RDKit's global minimum, and the seconds of the kept run; then the totals. Needs numpy only.
Usage: /usr/bin/python3 tools/conf_default_kept_fraction.py path/to/ZQMech [name ...]
Environment: ZQ_FOUND_TIMEOUT (seconds per search, default 3600).
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mechanics", "engine", "tests",
                         "data", "default_search_reference.txt")
KEPT = "MMFF94 SEARCHMETHOD=SYST"
FOUND = KEPT + " PRUNEMETHOD=99 MAXCONFS=100000 SKIPPROP"
SYMBOLS = {1: "H", 6: "C", 7: "N", 8: "O", 9: "F", 16: "S", 17: "Cl", 35: "Br"}
TIMEOUT = float(os.environ.get("ZQ_FOUND_TIMEOUT", "3600"))
MATCH = 0.5  # A
ENERGY_MATCH = 0.5  # kcal/mol


def read_reference():
    mols, cur = [], None
    for line in open(REFERENCE):
        w = line.split()
        if not w or w[0].startswith("#"):
            continue
        if w[0] == "M":
            cur = {"name": w[1], "rotatable": int(w[2]), "atoms": [], "bonds": [], "perms": [], "minima": []}
            mols.append(cur)
        elif w[0] == "A":
            cur["atoms"].append((int(w[1]), float(w[2]), float(w[3]), float(w[4])))
        elif w[0] == "B":
            cur["bonds"].append(tuple(int(x) for x in w[1:4]))
        elif w[0] == "P":
            cur["perms"].append([int(x) - 1 for x in w[1:]])
        elif w[0] == "E":
            cur["minima"].append((float(w[1]), np.array([float(x) for x in w[2:]]).reshape(-1, 3)))
    return mols


def rmsd(a, b):
    """Least RMSD of two point sets after the best rotation (Kabsch)."""
    a = a - a.mean(axis=0)
    b = b - b.mean(axis=0)
    u, s, vt = np.linalg.svd(a.T @ b)
    d = np.sign(np.linalg.det(u @ vt))
    s[-1] *= d
    value = (np.sum(a * a) + np.sum(b * b) - 2.0 * np.sum(s)) / len(a)
    return float(np.sqrt(max(value, 0.0)))


def best_rmsd(ref, heavy_xyz, perms, heavy_index):
    """Least RMSD of our heavy atoms to a reference minimum over the heavy-atom permutations."""
    position = {atom: k for k, atom in enumerate(heavy_index)}
    return min(rmsd(ref, heavy_xyz[[position[atom] for atom in p]]) for p in perms)


def run_search(program, mol, folder, keywords):
    text = [keywords, mol["name"], ""]
    text += ["%s %.6f %.6f %.6f" % (SYMBOLS[z], x, y, zz) for z, x, y, zz in mol["atoms"]]
    text += ["END", "BONDS"] + ["%d %d %d" % b for b in mol["bonds"]] + ["END", ""]
    with open(os.path.join(folder, "input.cur"), "w") as f:
        f.write("\n".join(text))
    words = [program, "*PATH*%s/?NAME?%s" % (folder, mol["name"]), "-u", "-i", "input.cur", "-o", "output"]
    try:
        return subprocess.run(words, timeout=TIMEOUT, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def folder_conformers(folder, n):
    """(energy in kcal/mol from the archive, coordinates in A as atoms x 3) of every Conformer.N folder."""
    out = []
    i = 1
    while os.path.isdir(os.path.join(folder, "Conformer.%d" % i)):
        path = os.path.join(folder, "Conformer.%d" % i)
        lines = open(os.path.join(path, "input")).read().split("\n")
        xyz = []
        for line in lines[3:]:
            if line.strip() == "ENDCART":
                break
            w = line.split()
            xyz.append((float(w[1]), float(w[2]), float(w[3])))
        archive = open(os.path.join(path, "archive")).read()
        at = archive.find("\nENERGY")
        energy = float(archive[archive.find("\n", at + 1):].split()[0]) if at >= 0 else float("nan")
        if len(xyz) == n:
            out.append((energy, np.array(xyz)))
        i += 1
    return out


def matched(mol, conformers):
    """Indices of the reference minima that one of the conformers lies within MATCH and ENERGY_MATCH of."""
    heavy = [k for k, a in enumerate(mol["atoms"]) if a[0] > 1]
    hits = set()
    for m, (e, ref) in enumerate(mol["minima"]):
        for energy, xyz in conformers:
            if abs(energy - e) <= ENERGY_MATCH and best_rmsd(ref, xyz[heavy], mol["perms"], heavy) < MATCH:
                hits.add(m)
                break
    return hits


def main():
    program = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:])
    totals = [0, 0, 0, 0, 0]  # minima, found, kept of found, global found, global kept
    for mol in read_reference():
        if wanted and mol["name"] not in wanted:
            continue
        n = len(mol["atoms"])
        with tempfile.TemporaryDirectory(prefix="zq_default_") as found_dir, \
                tempfile.TemporaryDirectory(prefix="zq_default_") as kept_dir:
            found_status = run_search(program, mol, found_dir, FOUND)
            t0 = time.time()
            kept_status = run_search(program, mol, kept_dir, KEPT)
            seconds = time.time() - t0
            ours_found = folder_conformers(found_dir, n)
            ours_kept = folder_conformers(kept_dir, n)
        found = matched(mol, ours_found)
        kept = matched(mol, ours_kept) & found
        row = [len(mol["minima"]), len(found), len(kept), 0 in found, 0 in kept]
        for k, v in enumerate(row):
            totals[k] += int(v)
        print("%-18s rot %d exit %s/%s  list %4d folders %3d  rdkit minima %3d  found %3d  kept %3d  "
              "global %s  %.0f s" % (mol["name"], mol["rotatable"], found_status, kept_status, len(ours_found),
                                     len(ours_kept), row[0], row[1], row[2],
                                     "kept" if row[4] else "found" if row[3] else "missed", seconds), flush=True)
    if totals[1]:
        print("kept %d of %d found minima (%.3f); global minimum found on %d, kept on %d; %d RDKit minima"
              % (totals[2], totals[1], totals[2] / totals[1], totals[3], totals[4], totals[0]))


if __name__ == "__main__":
    main()
