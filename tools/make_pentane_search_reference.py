#!/usr/bin/env python3
"""Pentane for the single-result search check (SCONFANAL): a start structure and RDKit's MMFF94 global minimum.

The start is one ETKDGv3 embedding (seed 42) minimised with MMFF94; the minimum is the lowest of the nine
staggered starts (C1-C2-C3-C4 and C2-C3-C4-C5 each at 60, 180 and 300 degrees) minimised tightly. Writes
mechprog/tests/data/pentane_search.txt:
  start                 then one "Z x y z" line per atom (angstrom), RDKit's atom order of CCCCC with hydrogens
  bond i j              1-based
  minimum energy        kcal/mol, then the minimum's atoms as above
Usage: /usr/bin/python3 tools/make_pentane_search_reference.py
"""
import os

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolTransforms
from rdkit.Chem import rdForceFieldHelpers as ffh

OUT = os.path.join(os.path.dirname(__file__), "..", "mechprog", "tests", "data", "pentane_search.txt")


def atoms(mol):
    return ["%d %.6f %.6f %.6f" % (a.GetAtomicNum(), p[0], p[1], p[2])
            for a, p in zip(mol.GetAtoms(), mol.GetConformer().GetPositions())]


def main():
    mol = Chem.AddHs(Chem.MolFromSmiles("CCCCC"))
    AllChem.EmbedMolecule(mol, randomSeed=42)
    props = ffh.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
    ffh.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=100.0).Minimize(maxIts=2000)
    start = Chem.Mol(mol)
    best = None
    for d1 in (60.0, 180.0, 300.0):
        for d2 in (60.0, 180.0, 300.0):
            trial = Chem.Mol(start)
            conf = trial.GetConformer()
            rdMolTransforms.SetDihedralDeg(conf, 0, 1, 2, 3, d1)
            rdMolTransforms.SetDihedralDeg(conf, 1, 2, 3, 4, d2)
            ff = ffh.MMFFGetMoleculeForceField(trial, props, nonBondedThresh=100.0)
            ff.Minimize(maxIts=10000, forceTol=1e-8, energyTol=1e-12)
            energy = ff.CalcEnergy()
            if best is None or energy < best[0] - 1e-6:
                best = (energy, trial)
    lines = ["# RDKit %s MMFF94 (tools/make_pentane_search_reference.py)" % Chem.rdBase.rdkitVersion, "start"]
    lines += atoms(start)
    lines += ["bond %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1) for b in start.GetBonds()]
    lines.append("minimum %.6f" % best[0])
    lines += atoms(best[1])
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
