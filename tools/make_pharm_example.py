#!/usr/bin/python3
"""Writes examples/pharmalign/input.cur: tyramine (RDKit ETKDG conformer, MMFF94-relaxed) with a BEGINPHARM
template of its own alignment centres (feature codes, radii 1 Å) moved by a rigid motion, and
examples/pharmalign/nomatch.cur with a template whose distances no conformer of tyramine can reach.

The centre positions follow the engine's placement: an atom centre at its atom, a hydrophobe or ring at the
centroid of its atoms (the atom lists printed by ZQMech at PRINTLEV=3 for this molecule)."""
import math
import os

import numpy as np
from rdkit import Chem
from rdkit.Chem import AllChem

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "pharmalign")

# (type name, 0-based atoms) of ZQMech's alignment centres of tyramine with feature codes.
CENTRES = [
    ("POS_HB_center", [0]),
    ("HB_center", [7]),
    ("AROM_HPHOBE", [3, 4, 5, 6, 8, 9]),
]


def rigid_motion(p):
    axis = np.array([1.0, 1.0, 1.0]) / math.sqrt(3.0)
    a = 0.7
    c, s = math.cos(a), math.sin(a)
    return p * c + np.cross(axis, p) * s + axis * np.dot(axis, p) * (1 - c) + np.array([1.5, -2.0, 0.75])


def molecule_lines(mol):
    conf = mol.GetConformer()
    lines = []
    for atom in mol.GetAtoms():
        p = conf.GetAtomPosition(atom.GetIdx())
        lines.append("%-2s %12.6f %12.6f %12.6f" % (atom.GetSymbol(), p.x, p.y, p.z))
    lines += ["END", "BONDS"]
    for b in mol.GetBonds():
        lines.append("%d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, int(b.GetBondTypeAsDouble())))
    lines.append("END")
    return lines


def template_lines(points):
    lines = ["BEGINPHARM"]
    for k, (name, xyz) in enumerate(points):
        lines.append("%s %10.6f %10.6f %10.6f %d 1.0 1.0 0" % (name, xyz[0], xyz[1], xyz[2], k + 1))
    lines.append("ENDPHARM")
    return lines


def main():
    mol = Chem.AddHs(Chem.MolFromSmiles("NCCc1ccc(O)cc1"))
    AllChem.EmbedMolecule(mol, randomSeed=7)
    AllChem.MMFFOptimizeMolecule(mol)
    Chem.Kekulize(mol, clearAromaticFlags=True)
    xyz = mol.GetConformer().GetPositions()
    own = [(name, rigid_motion(xyz[atoms].mean(axis=0))) for name, atoms in CENTRES]
    head = ["TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1", "Tyramine with a template of its own centres, moved"]
    os.makedirs(HERE, exist_ok=True)
    with open(os.path.join(HERE, "input.cur"), "w") as f:
        f.write("\n".join(head + [""] + molecule_lines(mol) + template_lines(own)) + "\n")
    # Centres 12 Å and more apart: no geometry of this molecule brings two of them within their radii.
    far = [(own[0][0], own[0][1]), (own[1][0], own[0][1] + np.array([12.0, 0.0, 0.0])),
           (own[2][0], own[0][1] + np.array([0.0, 12.0, 0.0]))]
    head[1] = "Tyramine with a template no geometry of it can match"
    with open(os.path.join(HERE, "nomatch.cur"), "w") as f:
        f.write("\n".join(head + [""] + molecule_lines(mol) + template_lines(far)) + "\n")


if __name__ == "__main__":
    main()
