#!/usr/bin/python3
"""Builds the builder's name database index and the SMILES writer's reference from the list of common molecules.

Reads tools/data/common_molecules.tsv (name, SMILES), lets RDKit read each SMILES and export its atoms (element,
formal charge, hydrogens) and Kekulé bonds, has the core's own writer (zq_write_smiles, built with the project)
write our canonical SMILES, and checks with RDKit that our text reads back to the same canonical SMILES as the
source. Writes:
  data/Databases/Model/names.smi            our SMILES <tab> name, the index the builder loads
  core/tests/data/smiles/name_list.txt      the molecules as atoms and bonds, with our SMILES and RDKit's
Usage: tools/make_name_database.py path/to/zq_write_smiles
"""
import os
import subprocess
import sys

from rdkit import Chem, rdBase

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, "tools", "data", "common_molecules.tsv")
INDEX = os.path.join(ROOT, "data", "Databases", "Model", "names.smi")
REFERENCE = os.path.join(ROOT, "core", "tests", "data", "smiles", "name_list.txt")


def read_list():
    entries = []
    with open(LIST, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, smiles = line.split("\t")
            entries.append((name, smiles))
    return entries


def block(name, mol):
    lines = ["mol " + name]
    for a in mol.GetAtoms():
        lines.append("atom %d %d %d" % (a.GetAtomicNum(), a.GetFormalCharge(), a.GetTotalNumHs()))
    for b in mol.GetBonds():
        lines.append("bond %d %d %d" % (b.GetBeginAtomIdx(), b.GetEndAtomIdx(), int(b.GetBondTypeAsDouble())))
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    entries = read_list()
    blocks, canon = [], []
    for name, smiles in entries:
        mol = Chem.MolFromSmiles(smiles)
        if mol is None:
            sys.exit("RDKit cannot read %s: %s" % (name, smiles))
        canon.append(Chem.MolToSmiles(mol))
        Chem.Kekulize(mol, clearAromaticFlags=True)
        blocks.append(block(name, mol))
    text = "".join("\n".join(b) + "\nend\n" for b in blocks)
    ours = subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True, check=True).stdout.split("\n")[:-1]
    if len(ours) != len(entries):
        sys.exit("the writer gave %d lines for %d molecules" % (len(ours), len(entries)))
    bad, seen = 0, {}
    for (name, _), ref, smi in zip(entries, canon, ours):
        back = Chem.MolFromSmiles(smi)
        if back is None or Chem.MolToSmiles(back) != ref:
            print("MISMATCH %s: ours %s reads as %s, RDKit %s" % (name, smi, back and Chem.MolToSmiles(back), ref))
            bad += 1
        if smi in seen:
            print("DUPLICATE %s and %s: %s" % (seen[smi], name, smi))
            bad += 1
        seen[smi] = name
    if bad:
        sys.exit("%d problems" % bad)
    os.makedirs(os.path.dirname(INDEX), exist_ok=True)
    with open(INDEX, "w", encoding="utf-8") as f:
        f.write("# The builder's name database: canonical SMILES (the core's writer) <tab> name.\n")
        f.write("# Made by tools/make_name_database.py from tools/data/common_molecules.tsv (origin noted there).\n")
        for (name, _), smi in zip(entries, ours):
            f.write("%s\t%s\n" % (smi, name))
    os.makedirs(os.path.dirname(REFERENCE), exist_ok=True)
    with open(REFERENCE, "w", encoding="utf-8") as f:
        f.write("# The name list's molecules as RDKit %s exports them (Kekulé bonds, hydrogens as counts), with\n"
                "# our canonical SMILES and RDKit's canonical SMILES of the source, which RDKit reads ours back to.\n"
                "# Made by tools/make_name_database.py.\n" % rdBase.rdkitVersion)
        for b, smi, ref in zip(blocks, ours, canon):
            f.write("\n".join(b) + "\nsmiles %s\nrdkit %s\nend\n" % (smi, ref))
    print("%d molecules, all read back by RDKit to the source's canonical SMILES" % len(entries))


if __name__ == "__main__":
    main()
