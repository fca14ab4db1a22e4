#!/usr/bin/env python3
"""Writes core/tests/data/measure_fixtures.txt: small molecules with 3-D coordinates and RDKit's
rdMolTransforms distances, angles and dihedrals for every bond, bond angle and proper torsion.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_core_measure_refs.py
Coordinates: ETKDG (seed 42) then MMFF94; written with 17 significant digits so the test rebuilds them exactly.
"""
import os
from rdkit import Chem, rdBase
from rdkit.Chem import AllChem, rdMolTransforms as T

MOLECULES = [("ethanol", "CCO"), ("butane", "CCCC"), ("methyl acetate", "CC(=O)OC"), ("cyclohexanol", "OC1CCCCC1")]
ORDER = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3, Chem.BondType.AROMATIC: 5}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "tests", "data", "measure_fixtures.txt")
with open(out, "w") as f:
    f.write("# Made by tools/make_core_measure_refs.py with RDKit %s (ETKDG seed 42, MMFF94; rdMolTransforms).\n"
            % rdBase.rdkitVersion)
    for name, smiles in MOLECULES:
        m = Chem.AddHs(Chem.MolFromSmiles(smiles))
        AllChem.EmbedMolecule(m, randomSeed=42)
        AllChem.MMFFOptimizeMolecule(m)
        c = m.GetConformer()
        f.write("molecule %s\n" % name)
        for a in m.GetAtoms():
            p = c.GetAtomPosition(a.GetIdx())
            f.write("atom %d %.17g %.17g %.17g\n" % (a.GetAtomicNum(), p.x, p.y, p.z))
        for b in m.GetBonds():
            i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
            f.write("bond %d %d %d\n" % (i, j, ORDER[b.GetBondType()]))
        for b in m.GetBonds():
            i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
            f.write("distance %d %d %.17g\n" % (i, j, T.GetBondLength(c, i, j)))
        for a in m.GetAtoms():
            nb = [n.GetIdx() for n in a.GetNeighbors()]
            for x in range(len(nb)):
                for y in range(x + 1, len(nb)):
                    f.write("angle %d %d %d %.17g\n" % (nb[x], a.GetIdx(), nb[y], T.GetAngleDeg(c, nb[x], a.GetIdx(), nb[y])))
        for b in m.GetBonds():
            j, k = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
            for i in [n.GetIdx() for n in m.GetAtomWithIdx(j).GetNeighbors() if n.GetIdx() != k]:
                for l in [n.GetIdx() for n in m.GetAtomWithIdx(k).GetNeighbors() if n.GetIdx() != j]:
                    if i != l:
                        f.write("dihedral %d %d %d %d %.17g\n" % (i, j, k, l, T.GetDihedralDeg(c, i, j, k, l)))
        f.write("end\n")
