#!/usr/bin/env python3
"""Writes the peer reference of the property-formula tests: RDKit's geometry and molecular weights.

Needs Debian's python3-rdkit (run with /usr/bin/python3). Run from the repository root:
    /usr/bin/python3 tools/make_formula_reference.py > mechanics/properties/tests/data/formula_rdkit.txt

Input: the MMFF94 validation suite as the project keeps it (mechanics/forcefield/tests/data/mmff94_suite/
MMFF94_dative.sdf.gz). Output, one record a line:
    MOL name n            a molecule of the geometry cases, followed by its n atoms:
    ATOM label x y z      the label is the element symbol and the 1-based atom number; coordinates in Å,
                          written with repr so that the test reads the doubles RDKit used
    ANGLE a b c deg       rdMolTransforms.GetAngleDeg at b
    DIHEDRAL a b c d deg  rdMolTransforms.GetDihedralDeg
    DISTANCE a b A        the distance of the two conformer points (Point3D.Distance)
    WEIGHT name z... = w  Descriptors.MolWt of every suite molecule (explicit atoms only), its atomic numbers

Cases: 200 bonded angles and 200 bonded dihedrals (and 200 distances between any two atoms) from 50 molecules
picked with a fixed seed. Angles within 0.5 degrees of 0 or 180 are skipped: RDKit takes them from an arc
cosine, which keeps only about 1e-6 degrees there.
"""
import gzip
import random

from rdkit import Chem
from rdkit.Chem import Descriptors
from rdkit.Chem import rdMolTransforms as T

SUITE = "mechanics/forcefield/tests/data/mmff94_suite/MMFF94_dative.sdf.gz"
CASES = 200
MOLECULES = 50
EDGE = 0.5  # degrees kept away from 0 and 180 for angles


def read_suite():
    sup = Chem.SDMolSupplier()
    sup.SetData(gzip.open(SUITE).read().decode(), removeHs=False, sanitize=False)
    return [m for m in sup]


def label(mol, i):
    return "%s%d" % (mol.GetAtomWithIdx(i).GetSymbol(), i + 1)


def angles(mol):
    out = []
    for j in range(mol.GetNumAtoms()):
        nbrs = [a.GetIdx() for a in mol.GetAtomWithIdx(j).GetNeighbors()]
        for x in range(len(nbrs)):
            for y in range(x + 1, len(nbrs)):
                out.append((nbrs[x], j, nbrs[y]))
    return out


def dihedrals(mol):
    out = []
    for b in mol.GetBonds():
        j, k = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        for i in [a.GetIdx() for a in mol.GetAtomWithIdx(j).GetNeighbors() if a.GetIdx() != k]:
            for l in [a.GetIdx() for a in mol.GetAtomWithIdx(k).GetNeighbors() if a.GetIdx() not in (j, i)]:
                out.append((i, j, k, l))
    return out


def main():
    suite = read_suite()
    rng = random.Random(20261214)
    candidates = [m for m in suite if m.GetNumAtoms() >= 4 and dihedrals(m)]
    chosen = rng.sample(candidates, MOLECULES)
    per = CASES // MOLECULES
    print("# RDKit %s on %s (tools/make_formula_reference.py)" % (Chem.rdBase.rdkitVersion, SUITE))
    for mol in chosen:
        conf = mol.GetConformer()
        n = mol.GetNumAtoms()
        print("MOL %s %d" % (mol.GetProp("_Name"), n))
        for i in range(n):
            p = conf.GetAtomPosition(i)
            print("ATOM %s %r %r %r" % (label(mol, i), p.x, p.y, p.z))
        good = [a for a in angles(mol) if EDGE < T.GetAngleDeg(conf, *a) < 180.0 - EDGE]
        for a in rng.sample(good, min(per, len(good))):
            print("ANGLE %s %s %s %r" % (label(mol, a[0]), label(mol, a[1]), label(mol, a[2]),
                                         T.GetAngleDeg(conf, *a)))
        dih = dihedrals(mol)
        for d in rng.sample(dih, min(per, len(dih))):
            print("DIHEDRAL %s %s %s %s %r" % (label(mol, d[0]), label(mol, d[1]), label(mol, d[2]),
                                               label(mol, d[3]), T.GetDihedralDeg(conf, *d)))
        for _ in range(per):
            i, j = rng.sample(range(n), 2)
            print("DISTANCE %s %s %r" % (label(mol, i), label(mol, j),
                                         conf.GetAtomPosition(i).Distance(conf.GetAtomPosition(j))))
    for mol in suite:
        for a in mol.GetAtoms():
            a.SetNoImplicit(True)
        mol.UpdatePropertyCache(strict=False)
        zs = " ".join(str(a.GetAtomicNum()) for a in mol.GetAtoms())
        print("WEIGHT %s %s = %r" % (mol.GetProp("_Name"), zs, Descriptors.MolWt(mol)))


if __name__ == "__main__":
    main()
