#!/usr/bin/env python3
"""Writes core/tests/data/cip_rdkit.txt: molecules with 3-D coordinates and the R/S labels of RDKit's new CIP
labeler (rdCIPLabeler.AssignCIPLabels) on their stereocentres, for the core's chirality perception.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_cip_reference.py
Three sets: textbook centres given as SMILES (hydrogens added, ETKDGv3 seed 7, MMFF94 optimised), symmetric cages made the same way, and the first
conformer of every molecule of the drug set (mechanics/driver/tests/data/drug_set.sdf.gz), whose stereo is
taken from its 3-D coordinates (AssignStereochemistryFrom3D). Per molecule: "molecule <set> <name> <atoms>
<bonds>", "atom <Z> <x> <y> <z>" lines, "bond <i> <j> <order>" lines (0-based, Kekule orders 1-3),
"cip <i> <R|S|r|s>" lines (r and s: pseudo-asymmetric centres), "end".
"""
import gzip
import os

from rdkit import Chem, rdBase
from rdkit.Chem import AllChem
from rdkit.Chem import rdCIPLabeler

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "core", "tests", "data", "cip_rdkit.txt")
DRUGS = os.path.join(HERE, "..", "mechanics", "driver", "tests", "data", "drug_set.sdf.gz")

TEXTBOOK = [
    ("L-alanine", "N[C@@H](C)C(=O)O"),
    ("R-lactic_acid", "C[C@@H](O)C(=O)O"),
    ("S-lactic_acid", "C[C@H](O)C(=O)O"),
    ("R-2-butanol", "CC[C@@H](C)O"),
    ("S-2-butanol", "CC[C@H](C)O"),
    ("CHFClBr", "F[C@H](Cl)Br"),
    ("CHFClBr_mirror", "F[C@@H](Cl)Br"),
    ("R-3-methylcyclohexanone", "C[C@@H]1CCCC(=O)C1"),                # ring centre
    ("R-glyceraldehyde", "O=C[C@H](O)CO"),                           # CHO beats CH2OH by a duplicated O
    ("R-3-methylpent-1-ene", "C=C[C@H](C)CC"),                       # vinyl beats ethyl by a duplicated C
    ("R-limonene", "C=C(C)[C@@H]1CCC(C)=CC1"),                       # ring branches decided by a duplicate
    ("S-1-phenylethanol", "C[C@H](O)C1=CC=CC=C1"),
    # Bridged rings: branches that meet again, ranked through their ring closures.
    ("camphor", "CC1(C)[C@@H]2CC[C@@]1(C)C(=O)C2"),
    ("exo-norborneol", "O[C@@H]1C[C@@H]2CC[C@H]1C2"),
    ("alpha-pinene", "CC1=CC[C@@H]2C[C@H]1C2(C)C"),
    ("norbornenol", "O[C@H]1C[C@H]2C=C[C@@H]1C2"),
    ("oxabicycloheptane", "C1C[C@H]2OC[C@@H]1C2"),
    ("dioxaspirononane", "C1C[C@]2(CCO2)CO1"),
    # Branches alike but for the geometry of a double bond (rule 3: Z before E).
    ("S-hepta-2,5-dien-4-ol_ZE", "C/C=C\\[C@@H](O)/C=C/C"),
    ("R-hepta-2,5-dien-4-ol_ZE", "C/C=C\\[C@H](O)/C=C/C"),
    ("4-methylhepta-2,5-diene_ZE", "C/C=C\\[C@@H](C)/C=C/C"),
    # Branches alike but for the configuration of their own centres (rules 4 and 5).
    ("myo-inositol", "O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O"),             # six pseudo-asymmetric
    ("chiro-inositol", "O[C@@H]1[C@@H](O)[C@@H](O)[C@H](O)[C@H](O)[C@H]1O"),           # like/unlike pairs
    ("inositol_SSSRRS", "O[C@H]1[C@H](O)[C@@H](O)[C@@H](O)[C@H](O)[C@@H]1O"),
    ("pentane-2,3,4-triol_s", "C[C@@H](O)[C@@H](O)[C@H](C)O"),                          # C3 by R before S
    ("pentane-2,3,4-triol_r", "C[C@@H](O)[C@H](O)[C@H](C)O"),
    ("ribitol_like", "OC[C@H](O)[C@@H](O)[C@H](O)CO"),
    ("1,4-dimethylcyclohexane", "C[C@H]1CC[C@@H](C)CC1"),                              # ring r/s
]

# Cages whose centres are all alike, so none has a label: every branch ties to the end. Written without
# "cip" lines; RDKit's labeler is not run on them (on larger cages, dodecahedrane, it does not finish).
CAGES = [
    ("adamantane", "C1C2CC3CC1CC(C2)C3"),
    ("cubane", "C12C3C4C1C5C2C3C45"),
]


def write(f, kind, name, m):
    Chem.Kekulize(m, clearAromaticFlags=True)
    conf = m.GetConformer()
    labels = [(a.GetIdx(), a.GetProp("_CIPCode")) for a in m.GetAtoms()
              if a.HasProp("_CIPCode") and a.GetProp("_CIPCode") in ("R", "S", "r", "s")]
    f.write("molecule %s %s %d %d\n" % (kind, name, m.GetNumAtoms(), m.GetNumBonds()))
    for a in m.GetAtoms():
        p = conf.GetAtomPosition(a.GetIdx())
        f.write("atom %d %.6f %.6f %.6f\n" % (a.GetAtomicNum(), p.x, p.y, p.z))
    for b in m.GetBonds():
        f.write("bond %d %d %d\n" % (b.GetBeginAtomIdx(), b.GetEndAtomIdx(), int(b.GetBondTypeAsDouble())))
    for i, label in labels:
        f.write("cip %d %s\n" % (i, label))
    f.write("end\n")


with open(OUT, "w") as f:
    f.write("# Made by tools/make_cip_reference.py with RDKit %s (rdCIPLabeler.AssignCIPLabels).\n"
            % rdBase.rdkitVersion)
    for kind, name, smiles in [("textbook",) + t for t in TEXTBOOK] + [("cage",) + t for t in CAGES]:
        m = Chem.AddHs(Chem.MolFromSmiles(smiles))
        params = AllChem.ETKDGv3()
        params.randomSeed = 7
        assert AllChem.EmbedMolecule(m, params) == 0, name
        AllChem.MMFFOptimizeMolecule(m)
        if kind == "textbook":
            Chem.AssignStereochemistryFrom3D(m)
            rdCIPLabeler.AssignCIPLabels(m)
        write(f, kind, name, m)
    with gzip.open(DRUGS, "rb") as gz:
        for m in Chem.ForwardSDMolSupplier(gz, removeHs=False):
            if m is None or not m.GetProp("_Name").endswith("_1"):
                continue
            Chem.AssignStereochemistryFrom3D(m)
            rdCIPLabeler.AssignCIPLabels(m)
            write(f, "drug", m.GetProp("_Name"), m)
