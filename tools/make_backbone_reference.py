#!/usr/bin/env python3
"""Writes core/tests/data/pdb/<ID>_backbone.txt for the stored PDB entries 1CRN and 1UBQ: per residue RDKit's
backbone dihedrals phi = C(i-1)-N-CA-C and psi = N-CA-C-N(i+1) (rdMolTransforms.GetDihedralDeg) over the atoms
named N, CA and C, where RDKit's reading has the peptide bond C(i-1)-N(i) or C(i)-N(i+1); "nan" otherwise.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_backbone_reference.py
Lines: "residue <chain> <number> <name> <phi> <psi>" in file order (residues as RDKit groups the atoms).
"""
import os
from rdkit import Chem, rdBase
from rdkit.Chem import rdMolTransforms

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "core", "tests", "data", "pdb")

for entry in ("1CRN", "1UBQ"):
    m = Chem.MolFromPDBFile(os.path.join(DATA, entry + ".pdb"), removeHs=False, sanitize=False)
    conf = m.GetConformer()
    residues = []  # (chain, number, icode, name, {atom name: index}) in order of first atom
    index = {}
    for a in m.GetAtoms():
        info = a.GetPDBResidueInfo()
        key = (info.GetChainId(), info.GetResidueNumber(), info.GetInsertionCode(), info.GetResidueName())
        if key not in index:
            index[key] = len(residues)
            residues.append((key, {}))
        residues[index[key]][1].setdefault(info.GetName().strip(), a.GetIdx())

    def complete(r):
        return all(n in r[1] for n in ("N", "CA", "C"))

    def linked(k):  # the peptide bond C(k)-N(k+1)
        return (k + 1 < len(residues) and complete(residues[k]) and complete(residues[k + 1])
                and m.GetBondBetweenAtoms(residues[k][1]["C"], residues[k + 1][1]["N"]) is not None)

    with open(os.path.join(DATA, entry + "_backbone.txt"), "w") as f:
        f.write("# Made by tools/make_backbone_reference.py with RDKit %s (MolFromPDBFile, removeHs=False, "
                "sanitize=False; rdMolTransforms.GetDihedralDeg).\n" % rdBase.rdkitVersion)
        for k, (key, atoms) in enumerate(residues):
            phi = psi = float("nan")
            if k > 0 and linked(k - 1):
                prev = residues[k - 1][1]
                phi = rdMolTransforms.GetDihedralDeg(conf, prev["C"], atoms["N"], atoms["CA"], atoms["C"])
            if linked(k):
                nxt = residues[k + 1][1]
                psi = rdMolTransforms.GetDihedralDeg(conf, atoms["N"], atoms["CA"], atoms["C"], nxt["N"])
            f.write("residue %s %d %s %.6f %.6f\n" % (key[0] or "_", key[1], key[3], phi, psi))
