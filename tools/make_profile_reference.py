#!/usr/bin/env python3
"""Relaxed MMFF94 energy profiles from RDKit, for the coordinate-driving tests.

Writes mechanics/dynamics/tests/data/profile_mmff94.txt:
- "butane": RDKit's anti butane (SMILES CCCC with explicit hydrogens, RDKit's atom order) and its relaxed
  scan of the dihedral C1-C2-C3-C4 from -180 to 180 degrees in 10-degree steps, the dihedral held by
  RDKit's MMFF torsion constraint (force constant 1e3), the lowest relaxed energy of three starts, and the energy is taken at the relaxed geometry without the constraint (the whole force field).
- "ethane": RDKit's ethane minimum and its C-C distance scan from V - 0.01 to V + 0.01 A in 7 points
  (distance constraint 1e5 kcal/mol/A^2), energies the same way.
Lines: "profile <name> <atoms> <points>", the atoms "Z x y z" (angstrom), then per point "value energy"
(degrees or angstrom, kcal/mol).

Usage: /usr/bin/python3 tools/make_profile_reference.py
"""
import os

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolTransforms
from rdkit.Chem import rdForceFieldHelpers as ffh

OUT = os.path.join(os.path.dirname(__file__), "..", "mechanics", "dynamics", "tests", "data",
                   "profile_mmff94.txt")


def field(mol):
    props = ffh.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
    return props, ffh.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=100.0)


def relax(mol, constrain):
    props, ff = field(mol)
    constrain(ff)
    ff.Minimize(maxIts=100000, forceTol=1e-8, energyTol=1e-14)
    _, free = field(mol)
    return free.CalcEnergy()


def minimum(smiles, seed):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    AllChem.EmbedMolecule(mol, randomSeed=seed)
    _, ff = field(mol)
    ff.Minimize(maxIts=100000, forceTol=1e-8, energyTol=1e-14)
    return mol


def block(name, mol, rows):
    lines = ["profile %s %d %d" % (name, mol.GetNumAtoms(), len(rows))]
    for atom, pos in zip(mol.GetAtoms(), mol.GetConformer().GetPositions()):
        lines.append("%d %.6f %.6f %.6f" % (atom.GetAtomicNum(), pos[0], pos[1], pos[2]))
    lines += ["%.6f %.6f" % row for row in rows]
    return lines


def main():
    lines = ["# RDKit %s relaxed MMFF94 profiles (tools/make_profile_reference.py)" % Chem.rdBase.rdkitVersion]

    butane = minimum("CCCC", 7)
    conf = butane.GetConformer()
    rdMolTransforms.SetDihedralDeg(conf, 0, 1, 2, 3, 180.0)
    butane = Chem.Mol(butane)
    _, ff = field(butane)
    ff.Minimize(maxIts=100000, forceTol=1e-8, energyTol=1e-14)
    start = Chem.Mol(butane)
    targets = [-180.0 + 10.0 * k for k in range(37)]
    best = {}
    # The methyl rotors can stay behind in a higher local minimum; the lowest of three starts counts:
    # the anti minimum turned onto the target, and the previous point of a scan upward and of one downward.
    for order in (targets, targets[::-1], None):
        scan = Chem.Mol(butane)
        for target in order or targets:
            if order is None:
                scan = Chem.Mol(butane)
            rdMolTransforms.SetDihedralDeg(scan.GetConformer(), 0, 1, 2, 3, target)
            energy = relax(scan, lambda f: f.MMFFAddTorsionConstraint(0, 1, 2, 3, False, target, target, 1e3))
            best[target] = min(best.get(target, energy), energy)
    rows = [(t, best[t]) for t in targets]
    lines += block("butane", start, rows)

    ethane = minimum("CC", 11)
    v = rdMolTransforms.GetBondLength(ethane.GetConformer(), 0, 1)
    rows = []
    for k in range(7):
        target = v - 0.01 + k * 0.02 / 6
        scan = Chem.Mol(ethane)
        rdMolTransforms.SetBondLength(scan.GetConformer(), 0, 1, target)
        energy = relax(scan, lambda f: f.MMFFAddDistanceConstraint(0, 1, False, target, target, 1e5))
        rows.append((target, energy))
    lines += block("ethane", ethane, rows)

    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
