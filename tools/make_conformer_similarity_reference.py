#!/usr/bin/env python3
"""Conformer pairs of drug-like molecules with RDKit's symmetric heavy-atom RMSD, for the similarity tests.

For each molecule, with its unassigned stereocentres fixed to the first stereoisomer RDKit enumerates (so
that no two conformers are enantiomers or diastereomers): 30 ETKDG conformers (seed 42) minimised with RDKit's MMFF94, then every pair's
symmetric heavy-atom RMSD (GetBestRMS on the molecules without hydrogens). Writes
mechanics/conformers/tests/data/drug_conformers.txt.gz with, per molecule:
  M name atoms bonds conformers
  A Z                       one line per atom (RDKit's order, explicit hydrogens)
  B i j order               1-based atoms, Kekule orders 1, 2, 3
  R i j                     rotatable bonds (1-based): acyclic single bonds whose ends each have another
                            heavy neighbour, or whose end is O, N or S carrying a hydrogen (rotor hydrogens);
                            a stand-in for the search's flip selection
  C k energy x y z ...      conformer k (from 0), RDKit MMFF94 energy (kcal/mol), angstrom coordinates
  P k l rmsd mirror rotorH  pairs whose smaller RMSD is below 0.1 or above 0.5 angstrom: rmsd of the pair,
                            mirror of the pair with conformer l reflected (x negated), since mirror images
                            count as one structure; rotorH 1 when a rotor hydrogen's torsion (X-Y-O/N/S-H)
                            differs by more than 5 degrees between the two
Usage: /usr/bin/python3 tools/make_conformer_similarity_reference.py
"""
import gzip
import math
import os

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolAlign, rdMolTransforms
from rdkit.Chem.EnumerateStereoisomers import EnumerateStereoisomers

OUT = os.path.join(os.path.dirname(__file__), "..", "mechanics", "conformers", "tests", "data",
                   "drug_conformers.txt.gz")
MOLECULES = [
    ("paracetamol", "CC(=O)Nc1ccc(O)cc1"), ("aspirin", "CC(=O)Oc1ccccc1C(=O)O"),
    ("ibuprofen", "CC(C)Cc1ccc(cc1)C(C)C(=O)O"), ("ephedrine", "CNC(C)C(O)c1ccccc1"),
    ("dopamine", "NCCc1ccc(O)c(O)c1"), ("histamine", "NCCc1c[nH]cn1"),
    ("benzocaine", "CCOC(=O)c1ccc(N)cc1"), ("mexiletine", "CC(N)COc1c(C)cccc1C"),
    ("lidocaine", "CCN(CC)CC(=O)Nc1c(C)cccc1C"), ("procaine", "CCN(CC)CCOC(=O)c1ccc(N)cc1"),
    ("salbutamol", "CC(C)(C)NCC(O)c1ccc(O)c(CO)c1"), ("atenolol", "CC(C)NCC(O)COc1ccc(CC(N)=O)cc1"),
    ("metoprolol", "COCCc1ccc(OCC(O)CNC(C)C)cc1"), ("propranolol", "CC(C)NCC(O)COc1cccc2ccccc12"),
    ("diphenhydramine", "CN(C)CCOC(c1ccccc1)c1ccccc1"), ("venlafaxine", "COc1ccc(cc1)C(CN(C)C)C1(O)CCCCC1"),
    ("naproxen", "COc1ccc2cc(ccc2c1)C(C)C(=O)O"), ("nicotine", "CN1CCCC1c1cccnc1"),
    ("serotonin", "NCCc1c[nH]c2ccc(O)cc12"), ("phenylephrine", "CNCC(O)c1cccc(O)c1"),
]


def rotatable(mol):
    out = []
    for b in mol.GetBonds():
        if b.GetBondType() != Chem.BondType.SINGLE or b.IsInRing():
            continue
        ends = (b.GetBeginAtom(), b.GetEndAtom())

        def heavy_other(a, other):
            return any(n.GetAtomicNum() > 1 and n.GetIdx() != other.GetIdx() for n in a.GetNeighbors())

        def rotor_h(a):
            return a.GetAtomicNum() in (7, 8, 16) and any(n.GetAtomicNum() == 1 for n in a.GetNeighbors())

        ok = all(heavy_other(a, o) or rotor_h(a) for a, o in (ends, ends[::-1]))
        if ok and ends[0].GetAtomicNum() > 1 and ends[1].GetAtomicNum() > 1:
            out.append((b.GetBeginAtomIdx(), b.GetEndAtomIdx()))
    return out


def rotor_torsions(mol):
    """X-Y-Z-H quadruples for rotor hydrogens on O, N, S (the first hydrogen of each)."""
    quads = []
    for z in mol.GetAtoms():
        if z.GetAtomicNum() not in (7, 8, 16):
            continue
        hs = [n for n in z.GetNeighbors() if n.GetAtomicNum() == 1]
        heavy = [n for n in z.GetNeighbors() if n.GetAtomicNum() > 1]
        if not hs or len(heavy) != 1:
            continue
        y = heavy[0]
        xs = [n for n in y.GetNeighbors() if n.GetIdx() != z.GetIdx() and n.GetAtomicNum() > 1]
        if not xs:
            continue
        quads.append((xs[0].GetIdx(), y.GetIdx(), z.GetIdx(), hs[0].GetIdx()))
    return quads


def main():
    lines = ["# RDKit %s ETKDG + MMFF94 conformers (tools/make_conformer_similarity_reference.py)" %
             Chem.rdBase.rdkitVersion]
    for name, smiles in MOLECULES:
        mol = Chem.AddHs(next(iter(EnumerateStereoisomers(Chem.MolFromSmiles(smiles)))))
        params = AllChem.ETKDGv3()
        params.randomSeed = 42
        ids = list(AllChem.EmbedMultipleConfs(mol, numConfs=30, params=params))
        results = AllChem.MMFFOptimizeMoleculeConfs(mol, maxIters=20000, mmffVariant="MMFF94")
        Chem.Kekulize(mol, clearAromaticFlags=True)
        rot = rotatable(mol)
        lines.append("M %s %d %d %d" % (name, mol.GetNumAtoms(), mol.GetNumBonds(), len(ids)))
        lines += ["A %d" % a.GetAtomicNum() for a in mol.GetAtoms()]
        for b in mol.GetBonds():
            lines.append("B %d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1,
                                         int(b.GetBondTypeAsDouble())))
        lines += ["R %d %d" % (i + 1, j + 1) for i, j in rot]
        for k, cid in enumerate(ids):
            xyz = mol.GetConformer(cid).GetPositions()
            lines.append("C %d %.6f %s" % (k, results[k][1], " ".join("%.6f" % v for v in xyz.flatten())))
        heavy = Chem.RemoveHs(mol)
        quads = rotor_torsions(mol)
        for k in range(len(ids)):
            for l in range(k + 1, len(ids)):
                rms = rdMolAlign.GetBestRMS(heavy, heavy, ids[l], ids[k])
                mirrored = Chem.Mol(heavy, confId=ids[l])
                conf = mirrored.GetConformer()
                for i in range(mirrored.GetNumAtoms()):
                    p = conf.GetAtomPosition(i)
                    conf.SetAtomPosition(i, (-p.x, p.y, p.z))
                mirror = rdMolAlign.GetBestRMS(mirrored, heavy, conf.GetId(), ids[k])
                if 0.1 <= min(rms, mirror) <= 0.5:
                    continue
                rotor = 0
                for q in quads:
                    a = rdMolTransforms.GetDihedralDeg(mol.GetConformer(ids[k]), *q)
                    b = rdMolTransforms.GetDihedralDeg(mol.GetConformer(ids[l]), *q)
                    d = abs(a - b) % 360.0
                    if min(d, 360.0 - d) > 5.0:
                        rotor = 1
                lines.append("P %d %d %.4f %.4f %d" % (k, l, rms, mirror, rotor))
    with gzip.open(OUT, "wt") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
