#!/usr/bin/env python3
"""Butane's MMFF94 minima (anti and gauche) from RDKit, for the conformer-list tests.

Writes mechanics/conformers/tests/data/butane_mmff94.txt: per minimum a line "name energy dihedral"
(kcal/mol, degrees C1-C2-C3-C4) and the atoms "Z x y z" (angstrom) in RDKit's order of the SMILES CCCC
with explicit hydrogens. The tests start from the anti geometry and compare the energies.

Usage: /usr/bin/python3 tools/make_butane_conformer_reference.py
"""
import os

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolTransforms
from rdkit.Chem import rdForceFieldHelpers as ffh

OUT = os.path.join(os.path.dirname(__file__), "..", "mechanics", "conformers", "tests", "data",
                   "butane_mmff94.txt")


def minimum(mol, start):
    conf = mol.GetConformer()
    rdMolTransforms.SetDihedralDeg(conf, 0, 1, 2, 3, start)
    props = ffh.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
    ff = ffh.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=100.0)
    ff.Minimize(maxIts=10000, forceTol=1e-8, energyTol=1e-12)
    return ff.CalcEnergy(), rdMolTransforms.GetDihedralDeg(conf, 0, 1, 2, 3)


def main():
    mol = Chem.AddHs(Chem.MolFromSmiles("CCCC"))
    AllChem.EmbedMolecule(mol, randomSeed=7)
    lines = ["# RDKit %s MMFF94 minima of butane (tools/make_butane_conformer_reference.py)" %
             Chem.rdBase.rdkitVersion]
    for name, start in (("gauche", 65.0), ("anti", 180.0)):
        energy, dihedral = minimum(mol, start)
        lines.append("%s %.6f %.4f" % (name, energy, dihedral))
        for atom, pos in zip(mol.GetAtoms(), mol.GetConformer().GetPositions()):
            lines.append("%d %.6f %.6f %.6f" % (atom.GetAtomicNum(), pos[0], pos[1], pos[2]))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
