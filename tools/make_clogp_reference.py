#!/usr/bin/env python3
"""Makes the Crippen logP reference of the clogp library's tests with RDKit (Debian's python3-rdkit).

Reads SD files with explicit hydrogens and writes, per molecule that RDKit reads and sanitises, the atoms and
bonds exactly as the SD record gives them (what the library is fed) with RDKit's `MolLogP` and its
Wildman-Crippen atom type labels (RDKit's own atom contributions named by the
labels of Crippen.txt), the peer values the library is measured against.

Usage: make_clogp_reference.py OUT_FILE SDF...
  (.sdf or .sdf.gz). The project's file was made from rdkit-data's Contrib/Fastcluster/testdata/cdk2.sdf,
  Contrib/PBF/testData/egfr.sdf and the MMFF94 validation suite's MMFF94_hypervalent.sdf.gz (sulfur and phosphorus
  written with their double bonds, as the engine's inputs write them).
Record lines:
  M name source logP clean  a molecule; source is the SD file's base name; clean is MolLogP with the +2
                            charges that some suite records put on S=O sulfur cleared (equal to logP
                            elsewhere)
  A sym type sym type ...   per atom its element symbol and RDKit's type label
  B i j order ...           bonds, 1-based atoms, SD order (aromatic type 4 written as 5)
"""
import gzip
import os
import sys

from rdkit import Chem, RDLogger
from rdkit.Chem import Crippen, rdMolDescriptors

CRIPPEN_TABLE = "/usr/share/RDKit/Data/Crippen.txt"


def label_table():
    """(logP, MR) -> type label: each label of the table has its own pair of contributions."""
    labels = {}
    with open(CRIPPEN_TABLE) as f:
        for line in f:
            words = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(words) < 4 or not words[0].strip():
                continue
            labels[(float(words[2]), float(words[3]) if words[3] else 0.0)] = words[0]
    return labels


def type_labels(mol, labels):
    """RDKit's own atom contributions (the C++ MolLogP's), named by the table's labels."""
    contribs = rdMolDescriptors._CalcCrippenContribs(mol, True)
    return [labels.get((round(lp, 6), round(mr, 6)), "?") if (lp, mr) != (0.0, 0.0) else "-"
            for lp, mr in contribs], sum(lp for lp, _ in contribs)


def sulfur_charges_cleared(mol):
    """MolLogP with the +2 charges that some suite records put on a sulfur with an S=O double bond removed:
    a charge the bond orders contradict (such a sulfur is a sulfoxide or sulfone)."""
    copy = Chem.RWMol(mol)
    changed = False
    for atom in copy.GetAtoms():
        if atom.GetSymbol() == "S" and atom.GetFormalCharge() == 2 and any(
                b.GetBondType() == Chem.BondType.DOUBLE and b.GetOtherAtom(atom).GetSymbol() == "O"
                for b in atom.GetBonds()):
            atom.SetFormalCharge(0)
            atom.SetNoImplicit(True)
            changed = True
    if not changed:
        return Crippen.MolLogP(mol)
    Chem.SanitizeMol(copy)
    return Crippen.MolLogP(copy)


def sd_records(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        text = f.read()
    for block in text.split("$$$$\n"):
        if block.strip():
            yield block


def atoms_and_bonds(block):
    lines = block.split("\n")
    counts = lines[3]
    n_atoms, n_bonds = int(counts[0:3]), int(counts[3:6])
    symbols = [lines[4 + k][31:34].strip() for k in range(n_atoms)]
    bonds = []
    for k in range(n_bonds):
        line = lines[4 + n_atoms + k]
        i, j, order = int(line[0:3]), int(line[3:6]), int(line[6:9])
        bonds.append((i, j, 5 if order == 4 else order))
    return lines[0].strip(), symbols, bonds


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    RDLogger.DisableLog("rdApp.*")
    out, skipped = [], 0
    labels = label_table()
    for path in sys.argv[2:]:
        source = os.path.basename(path).split(".")[0]
        for block in sd_records(path):
            mol = Chem.MolFromMolBlock(block, removeHs=False)
            if mol is None:
                skipped += 1
                continue
            name, symbols, bonds = atoms_and_bonds(block)
            if mol.GetNumAtoms() != len(symbols):
                skipped += 1
                continue
            types, total = type_labels(mol, labels)
            logp = Crippen.MolLogP(mol)
            if abs(total - logp) > 1e-6:
                sys.exit("%s: the table's types give %f, MolLogP %f" % (name, total, logp))
            out.append("M %s %s %.6f %.6f" % (name.replace(" ", "_") or "-", source, logp, sulfur_charges_cleared(mol)))
            out.append("A " + " ".join("%s %s" % (s, t or "-") for s, t in zip(symbols, types)))
            out.append("B " + " ".join("%d %d %d" % b for b in bonds))
    with open(sys.argv[1], "w") as f:
        f.write("# Crippen logP reference: tools/make_clogp_reference.py with RDKit %s\n" % Chem.rdBase.rdkitVersion)
        f.write("\n".join(out) + "\n")
    print("%d molecules, %d skipped" % (len(out) // 3, skipped))


if __name__ == "__main__":
    main()
