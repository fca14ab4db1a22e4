#!/usr/bin/python3
"""Writes minlib/tests/data/multi_bond_cases.txt: small molecules as hydrogen-complete skeletons for the
multiple-bond assignment test, with each atom's bond-order sum in RDKit's Kekule form.

One molecule per block:
  name <name>
  atoms <atomic numbers>
  bonds <a-b pairs, 0-based>
  sums <bond-order sum per atom>
"""
import os
import sys

from rdkit import Chem

CASES = [
    ("ethene", "C=C"), ("ethyne", "C#C"), ("formaldehyde", "C=O"), ("benzene", "c1ccccc1"),
    ("methane", "C"), ("acetone", "CC(C)=O"), ("acetonitrile", "CC#N"), ("acetamide", "CC(N)=O"),
    ("CO2", "O=C=O"), ("butadiene", "C=CC=C"), ("styrene", "C=Cc1ccccc1"), ("pyridine", "c1ccncc1"),
    ("pyrrole", "c1cc[nH]c1"), ("furan", "c1ccoc1"), ("naphthalene", "c1ccc2ccccc2c1"),
    ("azulene", "c1ccc2cccc2cc1"), ("indole", "c1ccc2[nH]ccc2c1"), ("quinoline", "c1ccc2ncccc2c1"),
    ("vinyl chloride", "C=CCl"), ("chlorobenzene", "Clc1ccccc1"),
]


def block(name, smiles):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    Chem.Kekulize(mol, clearAromaticFlags=True)
    sums = [0] * mol.GetNumAtoms()
    bonds = []
    for b in mol.GetBonds():
        a, c = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        order = int(b.GetBondTypeAsDouble())
        sums[a] += order
        sums[c] += order
        bonds.append(f"{a}-{c}")
    return "\n".join([
        f"name {name}",
        "atoms " + " ".join(str(a.GetAtomicNum()) for a in mol.GetAtoms()),
        "bonds " + " ".join(bonds),
        "sums " + " ".join(map(str, sums)),
    ])


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "minlib", "tests", "data", "multi_bond_cases.txt")
    with open(out, "w") as f:
        f.write("# Written by tools/make_multi_bond_cases.py (RDKit Kekule forms); do not edit.\n")
        for name, smiles in CASES:
            f.write(block(name, smiles) + "\n")
    print(f"wrote {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
