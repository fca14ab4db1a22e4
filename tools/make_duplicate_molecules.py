#!/usr/bin/env python3
"""Writes model/shell/tests/data/duplicate_molecules.txt: small molecules, some of them isomers of one
another, each three times with its atoms in a different random order and its rings in RDKit's Kekulé form
of that order, shuffled together, with RDKit's canonical SMILES of every copy. The duplicate removal must
group the copies exactly as these SMILES do.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_duplicate_molecules.py
Lines: "molecule <rdkit canonical SMILES>", then "atom <Z> <x> <y> <z>" for every atom (hydrogens included)
and "bond <i> <j> <order>" (atoms counted from 0, orders 1-3).
"""
import os
import random
from rdkit import Chem, rdBase
from rdkit.Chem import AllChem

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model", "shell", "tests", "data",
                   "duplicate_molecules.txt")
SMILES = ["CCO", "COC", "CCCO", "CC(C)O", "CCCC", "CC(C)C", "CC(=O)O", "COC=O", "CC(C)=O", "CCC=O",
          "c1ccccc1", "Cc1ccccc1", "c1ccncc1", "Oc1ccccc1", "C1CCCCC1", "C=CCCCC", "NCC(=O)O"]
COPIES = 3
ORDER = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3}

rng = random.Random(20261215)
records = []
for smiles in SMILES:
    base = Chem.AddHs(Chem.MolFromSmiles(smiles))
    AllChem.EmbedMolecule(base, randomSeed=7)
    for _ in range(COPIES):
        order = list(range(base.GetNumAtoms()))
        rng.shuffle(order)
        m = Chem.RenumberAtoms(base, order)
        canonical = Chem.MolToSmiles(Chem.RemoveHs(m))
        Chem.Kekulize(m, clearAromaticFlags=True)
        conf = m.GetConformer()
        lines = ["molecule %s" % canonical]
        for a in m.GetAtoms():
            p = conf.GetAtomPosition(a.GetIdx())
            lines.append("atom %d %.4f %.4f %.4f" % (a.GetAtomicNum(), p.x, p.y, p.z))
        for b in m.GetBonds():
            lines.append("bond %d %d %d" % (b.GetBeginAtomIdx(), b.GetEndAtomIdx(), ORDER[b.GetBondType()]))
        records.append("\n".join(lines))
rng.shuffle(records)
with open(OUT, "w") as f:
    f.write("# Made by tools/make_duplicate_molecules.py with RDKit %s (ETKDG seed 7, atom orders seeded 20261215).\n"
            % rdBase.rdkitVersion)
    f.write("\n".join(records) + "\n")
