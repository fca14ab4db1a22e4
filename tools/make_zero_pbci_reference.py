#!/usr/bin/python3
"""Writes RDKit's MMFF94 atom types and partial charges of molecules whose bond-charge increments come from
partial increments (pbci) of a type whose pbci is 0.000 in the parameter file: the carbon CR (1) beside the
oxonium oxygen O+ (49) and beside the four-ring alkene carbon CE4R (30), bonds with no CHG row.

Each molecule is built from its SMILES with explicit hydrogens, embedded (ETKDG, fixed seed) and relaxed with
RDKit's MMFF94; its types and charges are read from MMFFGetMoleculeProperties (variant "MMFF94"). Writes, in
the formats of the MMFF94 validation suite's copy beside them (a gzip V2000 SD file with "M  CHG" lines, the
molecule's name as its title; chemkit's XML list of types and charges, charges to four decimals):
    mechanics/forcefield/tests/data/mmff_rdkit/zero_pbci.sdf.gz
    mechanics/forcefield/tests/data/mmff_rdkit/zero_pbci.expected.gz

Run from the repository root: /usr/bin/python3 tools/make_zero_pbci_reference.py (Debian's python3-rdkit).
"""
import gzip
import os

from rdkit import Chem
from rdkit.Chem import AllChem

OUT = "mechanics/forcefield/tests/data/mmff_rdkit"
MOLECULES = [
    ("methyloxonium", "C[OH2+]"),
    ("dimethyloxonium", "C[OH+]C"),
    ("trimethyloxonium", "C[O+](C)C"),
    ("protonated ethanol", "CC[OH2+]"),
    ("protonated diethyl ether", "CC[OH+]CC"),
    ("1-methylcyclobutene", "CC1=CCC1"),
]
SEED = 7


def build(name, smiles):
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    if AllChem.EmbedMolecule(mol, randomSeed=SEED) != 0:
        raise SystemExit(f"{name}: no embedding")
    props = AllChem.MMFFGetMoleculeProperties(mol, mmffVariant="MMFF94")
    if props is None:
        raise SystemExit(f"{name}: RDKit has no MMFF94 parameters")
    AllChem.MMFFOptimizeMolecule(mol, mmffVariant="MMFF94", maxIters=2000)
    mol.SetProp("_Name", name)
    return mol, props


def gz_write(path, text):
    # mtime 0: the same molecules give the same bytes.
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as f:
        f.write(text.encode())


def main():
    os.makedirs(OUT, exist_ok=True)
    sdf, expected = [], ["<molecules>"]
    for name, smiles in MOLECULES:
        mol, props = build(name, smiles)
        sdf.append(Chem.MolToMolBlock(mol, forceV3000=False) + "$$$$\n")
        expected.append(f'  <molecule name="{name}" atomCount="{mol.GetNumAtoms()}">')
        for atom in mol.GetAtoms():
            i = atom.GetIdx()
            expected.append(f'    <atom type="{props.GetMMFFAtomType(i)}" '
                            f'charge="{props.GetMMFFPartialCharge(i):.4f}"/>')
        expected.append("  </molecule>")
    expected.append("</molecules>")
    gz_write(os.path.join(OUT, "zero_pbci.sdf.gz"), "".join(sdf))
    gz_write(os.path.join(OUT, "zero_pbci.expected.gz"), "\n".join(expected) + "\n")


if __name__ == "__main__":
    main()
