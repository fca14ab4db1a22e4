#!/usr/bin/env python3
"""Writes the builder's fragment library (core/molecule/fragment_library.inc) and the references its tests compare with.

Run once with Debian's python3-rdkit: /usr/bin/python3 tools/make_fragment_library.py

Atom types are one atom with its open valences in ideal directions (tetrahedral, trigonal or linear) at the
MMFF94-optimised X-H length of the element's hydride. Groups and rings are RDKit molecules from SMILES, hydrogens
added, embedded by ETKDG (fixed seed) and optimised with MMFF94 (UFF where MMFF94 has no parameters); every
hydrogen becomes an open valence at the hydrogen's position. The attachment of a key is one of those open
valences: the hydrogen on the table's atom (the n-th hydrogen of that atom, or its axial / equatorial one).

Also writes core/tests/data/fragment_reference.txt (per template the canonical SMILES and the heavy-atom graph
with hydrogen counts of the source SMILES) and core/tests/data/ethanol_mmff.txt (RDKit's MMFF94-optimised
ethanol: bond lengths and angles by element).
"""
import math
import os

import numpy as np
from rdkit import Chem, rdBase
from rdkit.Chem import AllChem
from rdkit.Chem import rdMolTransforms as T

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SEED = 0xF00D

# code, label, element, hybridisation, open valences, formal charge, bond order it attaches with, hydride SMILES
ATOM_TYPES = [
    (1, "Csp3", "C", 3, 4, 0, 1, "C"),
    (2, "Csp2", "C", 2, 3, 0, 1, "C"),
    (4, "Csp", "C", 1, 2, 0, 1, "C"),
    (3, "Car", "C", 2, 3, 0, 1, "C"),
    (36, "C-", "C", 3, 3, -1, 1, "C"),
    (34, "C+", "C", 2, 3, 1, 1, "C"),
    (5, "Nsp3", "N", 3, 3, 0, 1, "N"),
    (6, "Nsp2", "N", 2, 2, 0, 1, "N"),
    (7, "Nsp", "N", 1, 1, 0, 3, "N"),
    (11, "Nar", "N", 2, 2, 0, 1, "N"),
    (27, "Si", "Si", 3, 4, 0, 1, "[SiH4]"),
    (37, "N+", "N", 3, 4, 1, 1, "N"),
    (12, "Psp3", "P", 3, 3, 0, 1, "P"),
    (8, "Osp3", "O", 3, 2, 0, 1, "O"),
    (9, "Osp2", "O", 2, 1, 0, 2, "O"),
    (10, "Ssp3", "S", 3, 2, 0, 1, "S"),
    (18, "Ssp2", "S", 2, 1, 0, 2, "S"),
    (33, "O+", "O", 3, 3, 1, 1, "O"),
    (13, "H", "H", 0, 1, 0, 1, "[H][H]"),
    (16, "F", "F", 0, 1, 0, 1, "F"),
    (15, "Cl", "Cl", 0, 1, 0, 1, "Cl"),
    (14, "Br", "Br", 0, 1, 0, 1, "Br"),
    (17, "I", "I", 0, 1, 0, 1, "I"),
    (35, "O-", "O", 3, 1, -1, 1, "O"),
]

# key, name, SMILES, attachment atom (SMILES order), which of its hydrogens: an index, "eq" or "ax"
GROUPS = [
    (1, "Ethynyl", "C#C", 0, 0),
    (2, "Allenyl", "C=C=C", 0, 0),
    (3, "Amide", "C(=O)N", 0, 0),
    (4, "Amide (N-linked)", "C(=O)N", 2, 0),
    (5, "Amide (N-linked, second H)", "C(=O)N", 2, 1),
    (6, "Carbonyl", "C=O", 0, 0),
    (7, "Cyano", "C#N", 0, 0),
    (8, "Carboxylic Acid/Ester", "C(=O)O", 0, 0),
    (9, "Carboxylic Acid/Ester (O-linked)", "C(=O)O", 2, 0),
    (10, "Nitro", "[NH+](=O)[O-]", 0, 0),
    (11, "Nitro", "[NH+](=O)[O-]", 0, 0),
    (12, "Nitroso", "N=O", 0, 0),
    (13, "Phosphine Oxide", "[PH3]=O", 0, 0),
    (14, "Sulfone", "[SH2](=O)=O", 0, 0),
    (15, "Sulfoxide", "[SH2]=O", 0, 0),
    (16, "Vinyl", "C=C", 0, 0),
    (17, "Azido", "N=[N+]=[N-]", 0, 0),
    (18, "Isocyano", "[NH+]#[C-]", 0, 0),
    (19, "Azido", "N=[N+]=[N-]", 0, 0),
    (20, "Carboxylate Anion", "C(=O)[O-]", 0, 0),
    (21, "Isocyano", "[NH+]#[C-]", 0, 0),
]

NAPHTHALENE = "c1ccc2ccccc2c1"      # atom 9: position 1, atom 0: position 2
ANTHRACENE = "c1ccc2cc3ccccc3cc2c1"  # atom 2: 1, atom 1: 2, atom 4: 9
PHENANTHRENE = "c1ccc2c(c1)ccc1ccccc21"  # atom 5: 1, 0: 2, 1: 3, 2: 4, 7: 9
INDENE = "C1C=Cc2ccccc12"            # atom 0: 1 (CH2), 1: 2, 2: 3, 4: 4, 5: 5, 6: 6, 7: 7
FLUORENE = "C1c2ccccc2-c2ccccc21"    # atom 2: 1, 3: 2, 4: 3, 5: 4, 0: 9 (CH2)
RINGS = [
    (1, "Cyclopropane", "C1CC1", 0, 0),
    (2, "Cyclobutane", "C1CCC1", 0, 0),
    (3, "Cyclopentane", "C1CCCC1", 0, 0),
    (4, "Cyclohexane", "C1CCCCC1", 0, "eq"),
    (5, "Cyclohexane (axial H)", "C1CCCCC1", 0, "ax"),
    (6, "Cycloheptane", "C1CCCCCC1", 0, 0),
    (7, "Cycloheptane (second H)", "C1CCCCCC1", 0, 1),
    (8, "Benzene", "c1ccccc1", 0, 0),
    (9, "Naphthalene", NAPHTHALENE, 9, 0),
    (10, "Naphthalene (C2)", NAPHTHALENE, 0, 0),
    (11, "Anthracene", ANTHRACENE, 2, 0),
    (12, "Anthracene (C2)", ANTHRACENE, 1, 0),
    (13, "Anthracene (C9)", ANTHRACENE, 4, 0),
    (14, "Phenanthrene", PHENANTHRENE, 5, 0),
    (15, "Phenanthrene (C2)", PHENANTHRENE, 0, 0),
    (16, "Phenanthrene (C3)", PHENANTHRENE, 1, 0),
    (17, "Phenanthrene (C4)", PHENANTHRENE, 2, 0),
    (18, "Phenanthrene (C9)", PHENANTHRENE, 7, 0),
    (19, "Indene", INDENE, 0, 0),
    (20, "Indene (C2)", INDENE, 1, 0),
    (21, "Indene (C3)", INDENE, 2, 0),
    (22, "Indene (C4)", INDENE, 4, 0),
    (23, "Indene (C5)", INDENE, 5, 0),
    (24, "Indene (C6)", INDENE, 6, 0),
    (25, "Indene (C7)", INDENE, 7, 0),
    (26, "Indene (C1, second H)", INDENE, 0, 1),
    (27, "Fluorene", FLUORENE, 2, 0),
    (28, "Fluorene (C2)", FLUORENE, 3, 0),
    (29, "Fluorene (C3)", FLUORENE, 4, 0),
    (30, "Fluorene (C4)", FLUORENE, 5, 0),
    (31, "Fluorene (C9)", FLUORENE, 0, 0),
]
POSITIONS = {
    9: "C1", 10: "C2", 11: "C1", 12: "C2", 13: "C9", 14: "C1", 15: "C2", 16: "C3", 17: "C4", 18: "C9",
    19: "C1", 20: "C2", 21: "C3", 22: "C4", 23: "C5", 24: "C6", 25: "C7", 26: "C1",
    27: "C1", 28: "C2", 29: "C3", 30: "C4", 31: "C9",
}

ORDER = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3, Chem.BondType.AROMATIC: 5}


def optimised(smiles):
    m = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = SEED
    if AllChem.EmbedMolecule(m, params) != 0:
        raise SystemExit("embedding failed: " + smiles)
    if AllChem.MMFFHasAllMoleculeParams(m):
        AllChem.MMFFOptimizeMolecule(m, maxIters=5000)
        return m, "MMFF94"
    AllChem.UFFOptimizeMolecule(m, maxIters=5000)
    return m, "UFF"


def hydride_length(smiles):
    m, _ = optimised(smiles)
    c = m.GetConformer()
    b = m.GetBondWithIdx(0)
    return T.GetBondLength(c, b.GetBeginAtomIdx(), b.GetEndAtomIdx())


def directions(hyb, n):
    if hyb == 3:
        s = 1 / math.sqrt(3)
        d = [(s, s, s), (-s, -s, s), (-s, s, -s), (s, -s, -s)]
    elif hyb == 2:
        d = [(1, 0, 0), (-0.5, math.sqrt(3) / 2, 0), (-0.5, -math.sqrt(3) / 2, 0)]
    elif hyb == 1:
        d = [(1, 0, 0), (-1, 0, 0)]
    else:
        d = [(1, 0, 0)]
    return d[:n]


def hydrogen_of(m, atom, choice):
    hs = [n.GetIdx() for n in m.GetAtomWithIdx(atom).GetNeighbors() if n.GetSymbol() == "H"]
    if isinstance(choice, int):
        return hs[choice]
    # Axial: the C-H most nearly along the ring's normal (the mean plane's smallest principal axis).
    c = m.GetConformer()
    ring = next(r for r in m.GetRingInfo().AtomRings() if atom in r)
    pts = np.array([list(c.GetAtomPosition(i)) for i in ring])
    normal = np.linalg.svd(pts - pts.mean(axis=0))[2][2]
    a = np.array(list(c.GetAtomPosition(atom)))
    along = [abs(np.dot(np.array(list(c.GetAtomPosition(h))) - a, normal)) for h in hs]
    return hs[int(np.argmax(along))] if choice == "ax" else hs[int(np.argmin(along))]


def reference_graph(smiles):
    """Heavy atoms with formal charge and hydrogen count, heavy bonds with order; canonical SMILES."""
    m = Chem.MolFromSmiles(smiles)
    if smiles == "[H][H]":
        return Chem.MolToSmiles(m), "atoms 1 H 0 1\nbonds 0\n"
    atoms = " ".join("%s %d %d" % (a.GetSymbol(), a.GetFormalCharge(), a.GetTotalNumHs()) for a in m.GetAtoms())
    Chem.Kekulize(m, clearAromaticFlags=False)
    bonds = " ".join("%d %d %d" % (b.GetBeginAtomIdx(), b.GetEndAtomIdx(), ORDER[b.GetBondType()]) for b in m.GetBonds())
    return Chem.MolToSmiles(m), "atoms %d %s\nbonds %d %s\n" % (m.GetNumAtoms(), atoms, m.GetNumBonds(), bonds)


def write_template(out, kind, key, name, source, method, atoms, bonds, valences, attach):
    out.append('template %s %d "%s" smiles "%s" method %s' % (kind, key, name, source, method))
    for i, (sym, charge, pos) in enumerate(atoms):
        out.append("atom %s %d %.5f %.5f %.5f" % (sym, charge, *pos))
    for a, b, order in bonds:
        out.append("bond %d %d %d" % (a + 1, b + 1, order))
    for a, order, pos in valences:
        out.append("valence %d %d %.5f %.5f %.5f" % (a + 1, order, *pos))
    out.append("attach %d" % (attach + 1))
    out.append("end")


def molecule_template(out, refs, kind, key, name, smiles, atom, choice):
    m, method = optimised(smiles)
    c = m.GetConformer()
    h = hydrogen_of(m, atom, choice)
    heavy = [a.GetIdx() for a in m.GetAtoms() if a.GetSymbol() != "H"]
    index = {a: i for i, a in enumerate(heavy)}
    atoms = [(m.GetAtomWithIdx(a).GetSymbol(), m.GetAtomWithIdx(a).GetFormalCharge(), list(c.GetAtomPosition(a))) for a in heavy]
    mk = Chem.Mol(m)
    Chem.Kekulize(mk, clearAromaticFlags=False)
    bonds, valences, attach = [], [], -1
    for b in mk.GetBonds():
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        if i in index and j in index:
            bonds.append((index[i], index[j], ORDER[b.GetBondType()]))
    for a in m.GetAtoms():
        if a.GetSymbol() != "H":
            continue
        parent = a.GetNeighbors()[0].GetIdx()
        if a.GetIdx() == h:
            attach = len(valences)
        valences.append((index[parent], 1, list(c.GetAtomPosition(a.GetIdx()))))
    write_template(out, kind, key, name, smiles, method, atoms, bonds, valences, attach)
    canonical, graph = reference_graph(smiles)
    refs.append('template %s %d "%s"\n%s' % (kind, key, canonical, graph))
    return method


def main():
    out = [
        "# The builder's fragment library: made by tools/make_fragment_library.py with RDKit %s (ETKDGv3, seed %d,"
        % (rdBase.rdkitVersion, SEED),
        "# MMFF94 or UFF geometry as each template says); do not edit.",
        "# template <atom|group|ring> <key> \"<name>\" smiles \"<source>\" method <geometry>",
        "# atom <element> <formal charge> <x> <y> <z>          (Angstrom)",
        "# bond <atom> <atom> <order: 1-3, 5 aromatic>",
        "# valence <atom> <bond order it attaches with> <x> <y> <z>   (open valence end: its hydrogen's place)",
        "# attach <valence>   (the open valence the fragment is attached through)",
    ]
    refs = ["# Canonical SMILES and the heavy-atom graph (element, formal charge, hydrogens; bonds by order) of",
            "# each template's source, from RDKit %s by tools/make_fragment_library.py." % rdBase.rdkitVersion]
    table = []
    for code, label, sym, hyb, n, charge, order, hydride in ATOM_TYPES:
        length = hydride_length(hydride)
        vals = [(0, order, [length * x for x in d]) for d in directions(hyb, n)]
        write_template(out, "atom", code, label, hydride, "VSEPR", [(sym, charge, [0, 0, 0])], [], vals, 0)
        src = "[%sH%d%s]" % (sym, n, {0: "", 1: "+", -1: "-"}[charge]) if sym != "H" else "[H][H]"
        canonical, graph = reference_graph(src)
        refs.append('template atom %d "%s"\n%s' % (code, canonical, graph))
    for kind, rows in (("group", GROUPS), ("ring", RINGS)):
        for key, name, smiles, atom, choice in rows:
            molecule_template(out, refs, kind, key, name, smiles, atom, choice)
            where = Chem.MolFromSmiles(smiles).GetAtomWithIdx(atom).GetSymbol()
            pos = POSITIONS.get(key, "") if kind == "ring" else ""
            extra = {"eq": ", equatorial H", "ax": ", axial H", 0: "", 1: ", its second H"}[choice]
            table.append("# %s %2d %-16s %-24s through atom %d (%s%s%s)" %
                         (kind, key, name, smiles, atom + 1, where, (" " + pos) if pos else "", extra))
    out[7:7] = ["# Attachment of each key (atom numbers in SMILES order):"] + table
    text = "\n".join(out) + "\n"
    with open(os.path.join(ROOT, "core", "molecule", "fragment_library.inc"), "w") as f:
        f.write("// Made by tools/make_fragment_library.py; the text is the library's data file. Do not edit.\n")
        f.write('R"FRAGMENTS(' + text + ')FRAGMENTS"\n')
    with open(os.path.join(ROOT, "core", "tests", "data", "fragment_reference.txt"), "w") as f:
        f.write("\n".join(refs) + "\n")

    m, _ = optimised("CCO")
    c = m.GetConformer()
    lines = ["# Ethanol (CCO) optimised with RDKit %s's MMFF94 (ETKDGv3 seed %d) by tools/make_fragment_library.py."
             % (rdBase.rdkitVersion, SEED), "# bond <element> <element> <length, Angstrom>; angle <elements> <degrees>"]
    sym = lambda i: m.GetAtomWithIdx(i).GetSymbol()
    for b in m.GetBonds():
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        lines.append("bond %s %s %.4f" % (sym(i), sym(j), T.GetBondLength(c, i, j)))
    for a in m.GetAtoms():
        nb = [n.GetIdx() for n in a.GetNeighbors()]
        for x in range(len(nb)):
            for y in range(x + 1, len(nb)):
                i, j = sorted((nb[x], nb[y]), key=lambda k: (sym(k) == "H", k))
                lines.append("angle %s %s %s %.2f" % (sym(i), a.GetSymbol(), sym(j), T.GetAngleDeg(c, i, a.GetIdx(), j)))
    with open(os.path.join(ROOT, "core", "tests", "data", "ethanol_mmff.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
