#!/usr/bin/python3
"""Writes RDKit's pharmacophore features of the MMFF94 validation suite for the alignment-centre tests.

For each molecule of MMFF94_dative.sdf.gz, with the feature definitions of Debian's RDKit
(/usr/share/RDKit/Data/BaseFeatures.fdef), one line
    name;donors;acceptors;donor_skip;acceptor_check;rings
with 1-based atom numbers:
- donors, acceptors: the atoms of RDKit's Donor and Acceptor features;
- donor_skip: atoms of the classes whose donor typing differs by design (tertiary amines and aromatic n
  without hydrogen, which RDKit counts; charged atoms; water; S-H);
- acceptor_check: neutral oxygens without hydrogen bonded to no nitrogen (aromatic o left out: RDKit's
  acceptor list leaves it out) and aromatic nitrogens with two neighbours, which both vocabularies accept;
- rings: RDKit's Aromatic features on isolated all-carbon six-rings, each as "a,b,c,d,e,f@x,y,z" (atoms and
  the feature position in angstrom), separated by blanks.

Run from the repository root: /usr/bin/python3 tools/make_pharm_centre_reference.py
"""
import gzip
import io

from rdkit import Chem, rdBase
from rdkit.Chem import ChemicalFeatures

SUITE = "mechanics/forcefield/tests/data/mmff94_suite/MMFF94_dative.sdf.gz"
FDEF = "/usr/share/RDKit/Data/BaseFeatures.fdef"
OUT = "mechanics/pharmacophore/tests/data/rdkit_features.txt"


def donor_skip(mol):
    skip = []
    for atom in mol.GetAtoms():
        z, h = atom.GetAtomicNum(), atom.GetTotalNumHs(includeNeighbors=True)
        heavy = [n for n in atom.GetNeighbors() if n.GetAtomicNum() != 1]
        if atom.GetFormalCharge() != 0:
            skip.append(atom)
        elif z == 7 and h == 0 and (atom.GetIsAromatic() or
                                     (len(heavy) == 3 and all(n.GetAtomicNum() == 6 for n in heavy))):
            skip.append(atom)
        elif z == 8 and h == 2 and not heavy:
            skip.append(atom)
        elif z == 16 and h > 0:
            skip.append(atom)
    return [a.GetIdx() + 1 for a in skip]


def acceptor_check(mol):
    out = []
    for atom in mol.GetAtoms():
        if atom.GetFormalCharge() != 0:
            continue
        z, h = atom.GetAtomicNum(), atom.GetTotalNumHs(includeNeighbors=True)
        if (z == 8 and h == 0 and not atom.GetIsAromatic() and
                all(n.GetAtomicNum() != 7 for n in atom.GetNeighbors())):
            out.append(atom.GetIdx() + 1)
        elif z == 7 and atom.GetIsAromatic() and atom.GetDegree() == 2:
            out.append(atom.GetIdx() + 1)
    return out


def main():
    factory = ChemicalFeatures.BuildFeatureFactory(FDEF)
    supplier = Chem.ForwardSDMolSupplier(io.BytesIO(gzip.open(SUITE).read()), removeHs=False, sanitize=True)
    lines = ["# RDKit %s features (%s) of %s; tools/make_pharm_centre_reference.py" %
             (rdBase.rdkitVersion, FDEF, SUITE)]
    for mol in supplier:
        name = mol.GetProp("_Name")
        ring_info = mol.GetRingInfo()
        donors, acceptors, rings = set(), set(), []
        for f in factory.GetFeaturesForMol(mol):
            atoms = [i + 1 for i in f.GetAtomIds()]
            if f.GetFamily() == "Donor":
                donors.update(atoms)
            elif f.GetFamily() == "Acceptor":
                acceptors.update(atoms)
            elif f.GetFamily() == "Aromatic" and len(atoms) == 6:
                ring_atoms = [mol.GetAtomWithIdx(i - 1) for i in atoms]
                if all(a.GetAtomicNum() == 6 and ring_info.NumAtomRings(a.GetIdx()) == 1 for a in ring_atoms):
                    p = f.GetPos()
                    rings.append("%s@%.9f,%.9f,%.9f" % (",".join(map(str, sorted(atoms))), p.x, p.y, p.z))
        join = lambda xs: " ".join(map(str, sorted(xs)))
        lines.append(";".join([name, join(donors), join(acceptors), join(donor_skip(mol)),
                               join(acceptor_check(mol)), " ".join(rings)]))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
