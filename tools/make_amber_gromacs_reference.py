#!/usr/bin/python3
"""Reference AMBER99 bonded energies from GROMACS for the AMBER tests.

For each molecule: RDKit builds it (ETKDG, seed 7, MMFF94 relaxed) and writes an SD file; the AMBER types
of every atom are given by hand below (the test checks that our typing gives the same); a GROMACS topology
with those types lists every bond, angle and proper torsion without parameters, so that grompp takes them
from amber99.ff; the impropers are our three records per trigonal centre, each with the amber99 improper
that GROMACS has for that centre (the first neighbour order whose types match a func-4 line, exact names
before wildcards). `gmx grompp` assigns the parameters; `gmx mdrun` does not run on this machine (its build
needs the rdtscp instruction), so the energies are evaluated here from the parameters that `gmx dump` shows
for every interaction, in GROMACS's functional forms, at the SD coordinates; written in kcal/mol. The
topology of each molecule (with its 1-4 pairs) is kept as <name>.top beside the SD file, for the OpenMM
trajectories of tools/make_amber_openmm_trajectories.py.

Usage: tools/make_amber_gromacs_reference.py <output folder>   (needs rdkit and gmx on the path)
"""
import itertools
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from rdkit import Chem
from rdkit.Chem import AllChem

KJ = 4.184
FF = "/usr/share/gromacs/top/amber99.ff/ffbonded.itp"

# name, SMILES, heavy-atom types in SMILES order, hydrogen type by the index of its heavy atom.
MOLECULES = [
    ("ethanol", "CCO", ["CT", "CT", "OH"], {0: "HC", 1: "H1", 2: "HO"}),
    ("acetic_acid", "CC(=O)O", ["CT", "C", "O", "OH"], {0: "HC", 3: "HO"}),
    ("benzene", "c1ccccc1", ["CA"] * 6, {k: "HA" for k in range(6)}),
    ("dipeptide", "CC(=O)NC(C)C(=O)NC", ["CT", "C", "O", "N", "CT", "CT", "C", "O", "N", "CT"],
     {0: "HC", 3: "H", 4: "H1", 5: "HC", 8: "H", 9: "H1"}),
]
GRO_TYPES = {"CL": "Cl", "IM": "Cl"}  # our names that the port spells otherwise


def impropers_table():
    rows, section = [], 0
    with open(FF) as f:
        for raw in f:
            line = raw.split(";")[0].split()
            if not line:
                continue
            if line[0] == "[":
                section += 1 if "dihedraltypes" in raw else 0
                continue
            if len(line) >= 8 and line[4] == "4":
                rows.append((line[:4], float(line[6])))
    return rows


def improper_kd(types, centre, neighbours, table):
    """kd of the amber99 improper of a centre: the first order of its neighbours that a line matches."""
    for exact in (True, False):
        for a, b, d in itertools.permutations(neighbours):
            key = [types[a], types[b], types[centre], types[d]]
            for names, kd in table:
                if exact and "X" in names:
                    continue
                if all(n == "X" or n == k for n, k in zip(names, key)):
                    return kd
    return None


def dihedral(x, i, j, k, l):
    b1, b2, b3 = x[j] - x[i], x[k] - x[j], x[l] - x[k]
    n1, n2 = np.cross(b1, b2), np.cross(b2, b3)
    m = np.cross(n1, b2 / np.linalg.norm(b2))
    return math.atan2(np.dot(m, n2), np.dot(n1, n2))


def gromacs_energies(dump, x):
    """Bond, angle, proper and periodic-improper energies (kJ/mol) of the interactions and parameters that
    grompp assigned (gmx dump of the run input), in GROMACS's own functional forms, double precision."""
    params, totals, section = {}, {"Bond": 0.0, "Angle": 0.0, "Proper Dih.": 0.0, "Per. Imp. Dih.": 0.0}, None
    for line in dump.splitlines():
        t = line.strip()
        m = re.match(r"functype\[(\d+)\]=(\w+), (.*)", t)
        if m:
            params[int(m.group(1))] = {k.strip(): float(v) for k, v in (kv.split("=") for kv in m.group(3).split(","))}
            continue
        if t.endswith(":") and t[:-1] in totals:
            section = t[:-1]
            continue
        m = re.match(r"\d+ type=(\d+) \((\w+)\)\s+([\d\s]+)$", t)
        if not m or section is None:
            continue
        p, a = params[int(m.group(1))], [int(v) for v in m.group(3).split()]
        if m.group(2) == "BONDS":
            r = np.linalg.norm(x[a[0]] - x[a[1]])
            totals[section] += 0.5 * p["cbA"] * (r - p["b0A"]) ** 2
        elif m.group(2) == "ANGLES":
            u, v = x[a[0]] - x[a[1]], x[a[2]] - x[a[1]]
            th = math.acos(np.clip(np.dot(u, v) / np.linalg.norm(u) / np.linalg.norm(v), -1, 1))
            totals[section] += 0.5 * p["ctA"] * (th - math.radians(p["thA"])) ** 2
        elif m.group(2) in ("PDIHS", "PIDIHS"):
            phi = dihedral(x, *a)
            totals[section] += p["cpA"] * (1 + math.cos(p["mult"] * phi - math.radians(p["phiA"])))
    return [totals["Bond"], totals["Angle"], totals["Proper Dih."], totals["Per. Imp. Dih."]]


def topology(types, bonds, angles, propers, imps):
    """GROMACS topology of one molecule: amber99.ff types, charges 0, every bond, angle and proper torsion
    without parameters, our improper records with their kd, and the 1-4 pairs (LJ scaled by amber99's
    fudgeLJ)."""
    top = ['#include "amber99.ff/forcefield.itp"', "[ moleculetype ]", "MOL 3", "[ atoms ]"]
    for k, t in enumerate(types):
        top.append(f"{k + 1} {GRO_TYPES.get(t, t)} 1 MOL A{k + 1} {k + 1} 0.0")
    top += ["[ bonds ]"] + [f"{i + 1} {j + 1} 1" for i, j in bonds]
    close = {tuple(sorted(b)) for b in bonds} | {tuple(sorted((i, k))) for i, _, k in angles}
    pairs = sorted({tuple(sorted((i, l))) for i, _, _, l in propers} - close)
    top += ["[ pairs ]"] + [f"{i + 1} {l + 1} 1" for i, l in pairs]
    top += ["[ angles ]"] + [f"{i + 1} {j + 1} {k + 1} 1" for i, j, k in angles]
    top += ["[ dihedrals ]"] + [f"{i + 1} {j + 1} {k + 1} {l + 1} 9" for i, j, k, l in propers]
    top += [f"{i + 1} {j + 1} {c + 1} {l + 1} 4 180.0 {kd} 2" for i, j, c, l, kd in imps]
    top += ["[ system ]", "ref", "[ molecules ]", "MOL 1"]
    return "\n".join(top) + "\n"


def build(smiles):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    AllChem.EmbedMolecule(mol, randomSeed=7)
    AllChem.MMFFOptimizeMolecule(mol)
    Chem.Kekulize(mol, clearAromaticFlags=True)
    return mol


def main():
    out = sys.argv[1]
    table = impropers_table()
    lines = ["# AMBER99 bonded energies (kcal/mol) from GROMACS 2022.5 amber99.ff (grompp parameters, gmx dump);",
             "# made by tools/make_amber_gromacs_reference.py. M name atoms; T types; I improper records",
             "# (i j centre l, 1-based; kd kcal/mol); E bond angle proper improper."]
    for name, smiles, heavy, htypes in MOLECULES:
        mol = build(smiles)
        sdf = os.path.join(out, f"{name}.sdf")
        Chem.MolToMolFile(mol, sdf, kekulize=True)
        mol = Chem.MolFromMolFile(sdf, removeHs=False, sanitize=False)  # the rounded coordinates
        n = mol.GetNumAtoms()
        types = []
        for a in mol.GetAtoms():
            if a.GetAtomicNum() == 1:
                types.append(htypes[a.GetNeighbors()[0].GetIdx()])
            else:
                types.append(heavy[a.GetIdx()])
        nb = [[x.GetIdx() for x in a.GetNeighbors()] for a in mol.GetAtoms()]
        bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx()) for b in mol.GetBonds()]
        angles = [(i, j, k) for j in range(n) for i, k in itertools.combinations(nb[j], 2)]
        propers = [(i, j, k, l) for j, k in bonds for i in nb[j] if i != k for l in nb[k] if l not in (j, i)]
        imps = []
        for c in range(n):
            if len(nb[c]) != 3:
                continue
            kd = improper_kd(types, c, nb[c], table)
            if kd is None:
                continue
            first, second, third = sorted(nb[c])
            for i, j, l in ((second, third, first), (third, first, second), (first, second, third)):
                imps.append((i, j, c, l, kd))
        with tempfile.TemporaryDirectory() as tmp:
            top = topology(types, bonds, angles, propers, imps)
            for folder in (tmp, out):
                with open(os.path.join(folder, "topol.top" if folder == tmp else f"{name}.top"), "w") as f:
                    f.write(top)
            pos = mol.GetConformer().GetPositions() / 10.0
            g96 = ["TITLE", "ref", "END", "POSITION"]
            g96 += [f"{1:5d} MOL   A{k + 1:<5d}{k + 1:7d}{x:15.9f}{y:15.9f}{z:15.9f}" for k, (x, y, z) in enumerate(pos)]
            g96 += ["END", "BOX", f"{5.0:15.9f}{5.0:15.9f}{5.0:15.9f}", "END"]
            with open(os.path.join(tmp, "conf.g96"), "w") as f:
                f.write("\n".join(g96) + "\n")
            with open(os.path.join(tmp, "run.mdp"), "w") as f:
                f.write("integrator=md\nnsteps=0\ncutoff-scheme=Verlet\nrlist=1.0\nrcoulomb=1.0\nrvdw=1.0\n")
            run = dict(cwd=tmp, check=True, capture_output=True)
            subprocess.run(["gmx_d", "grompp", "-f", "run.mdp", "-c", "conf.g96", "-p", "topol.top", "-o", "run.tpr",
                            "-maxwarn", "5"], **run)
            dump = subprocess.run(["gmx_d", "dump", "-s", "run.tpr"], text=True, **run).stdout
        values = gromacs_energies(dump, mol.GetConformer().GetPositions() / 10.0)
        lines.append(f"M {name} {n}")
        lines.append("T " + " ".join(types))
        lines += [f"I {i + 1} {j + 1} {c + 1} {l + 1} {kd / KJ:.6f}" for i, j, c, l, kd in imps]
        lines.append("E " + " ".join(f"{v / KJ:.6f}" for v in values))
    with open(os.path.join(out, "amber99_gromacs_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
