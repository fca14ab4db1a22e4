#!/usr/bin/env python3
"""RDKit MMFF94 minima of a drug-like set with 4 to 8 rotatable bonds, for the test that a conformer search
with default keywords keeps the low-energy minima it finds.

Per molecule: a start geometry (one ETKDGv3 embedding, seed 42, MMFF94-minimised) and RDKit's minima within
3 kcal/mol of the lowest, made as tools/make_conformer_search_reference.py makes them (ZQ_REF_EMBEDDINGS
ETKDGv3 embeddings, default 1000, seed 42, keeping the start's stereocentres; MMFF94 with nonBondedThresh 100
and 2,000 iterations; merged greedily in energy order at 0.5 A symmetric heavy-atom RMSD and 0.5 kcal/mol).
Each minimum keeps its heavy-atom coordinates, and each molecule the permutations of its heavy atoms that map
the molecule onto itself, so that a test can take the symmetric heavy-atom RMSD without RDKit.
Writes mechanics/engine/tests/data/default_search_reference.txt:
  M name rotatable smiles      a molecule (isomeric SMILES of the start; RDKit's strict rotatable bonds)
  A z x y z                    start atom (element, A)
  B i j order                  bond (1-based atoms; order 5 aromatic)
  P i1 i2 ...                  heavy-atom permutation: the 1-based atom that each heavy atom, in order, maps to
  E energy x y z x y z ...     one merged minimum (kcal/mol; heavy atoms in order, A), lowest first
Usage: /usr/bin/python3 tools/make_default_search_reference.py
"""
import os
import sys

from rdkit import Chem
from rdkit.Chem import AllChem
from rdkit.Chem import rdMolDescriptors

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_conformer_search_reference import minima  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mechanics", "engine", "tests", "data",
                   "default_search_reference.txt")
# Listed smallest search first: a test under a sanitizer runs the head of the list.
MOLECULES = [
    ("phenibut", "NCC(CC(=O)O)c1ccccc1"),
    ("butylparaben", "CCCCOC(=O)c1ccc(O)cc1"),
    ("baclofen", "NCC(CC(=O)O)c1ccc(Cl)cc1"),
    ("ibuprofen", "CC(C)Cc1ccc(cc1)C(C)C(=O)O"),
    ("guaifenesin", "COc1ccccc1OCC(O)CO"),
    ("pregabalin", "CC(C)CC(CN)CC(=O)O"),
    ("lidocaine", "CCN(CC)CC(=O)Nc1c(C)cccc1C"),
    ("chlorpheniramine", "CN(C)CCC(c1ccc(Cl)cc1)c1ccccn1"),
    ("propranolol", "CC(C)NCC(O)COc1cccc2ccccc12"),
    ("procaine", "CCN(CC)CCOC(=O)c1ccc(N)cc1"),
    ("diphenhydramine", "CN(C)CCOC(c1ccccc1)c1ccccc1"),
    ("fluoxetine", "CNCCC(Oc1ccc(cc1)C(F)(F)F)c1ccccc1"),
    ("gemfibrozil", "Cc1ccc(C)c(OCCCC(C)(C)C(=O)O)c1"),
    ("atenolol", "CC(C)NCC(O)COc1ccc(CC(N)=O)cc1"),
]


def heavy_permutations(mol):
    """Permutations of the heavy atoms (1-based atom numbers of mol) that keep the heavy-atom graph.

    Atoms are matched by element and hydrogen count, bonds by connection only, so that atoms alike by
    resonance are alike here (a carboxylate's two oxygens, which one Kekule structure tells apart)."""
    heavy = [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() > 1]
    bare = Chem.RWMol(Chem.RemoveHs(mol))
    # RemoveHs keeps the heavy atoms in order.
    for a in bare.GetAtoms():
        a.SetIsotope(a.GetTotalNumHs() + 1)  # a query molecule's isotopes must match
        a.SetFormalCharge(0)
        a.SetNoImplicit(True)
        a.SetIsAromatic(False)
    for b in bare.GetBonds():
        b.SetBondType(Chem.BondType.SINGLE)
        b.SetIsAromatic(False)
    perms = set()
    for match in bare.GetSubstructMatches(bare, uniquify=False, useChirality=False, maxMatches=100000):
        perms.add(tuple(heavy[k] + 1 for k in match))
    return sorted(perms)


def start_structure(smiles):
    """(rotatable bond count, MMFF94-minimised start with its stereocentres, the same without conformers)."""
    bare = Chem.MolFromSmiles(smiles)
    rotatable = rdMolDescriptors.CalcNumRotatableBonds(bare, strict=True)
    start = Chem.AddHs(bare)
    AllChem.EmbedMolecule(start, randomSeed=42)
    AllChem.MMFFOptimizeMolecule(start, maxIters=2000, nonBondedThresh=100.0)
    Chem.AssignStereochemistryFrom3D(start)
    mol = Chem.Mol(start)
    mol.RemoveAllConformers()
    return rotatable, start, mol


def reference_lines(name, rotatable, start, mol, kept):
    """The M, A, B, P and E lines of one molecule; kept holds (energy, conformer id of mol)."""
    lines = ["M %s %d %s" % (name, rotatable, Chem.MolToSmiles(Chem.RemoveHs(start)))]
    conf = start.GetConformer()
    for a in start.GetAtoms():
        p = conf.GetAtomPosition(a.GetIdx())
        lines.append("A %d %.6f %.6f %.6f" % (a.GetAtomicNum(), p.x, p.y, p.z))
    kekule = Chem.Mol(start)
    Chem.Kekulize(kekule, clearAromaticFlags=False)
    for b in kekule.GetBonds():
        order = 5 if b.GetIsAromatic() else int(b.GetBondTypeAsDouble())
        lines.append("B %d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, order))
    for perm in heavy_permutations(start):
        lines.append("P " + " ".join(str(k) for k in perm))
    heavy = [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() > 1]
    for e, cid in kept:
        c = mol.GetConformer(cid)
        xyz = []
        for k in heavy:
            p = c.GetAtomPosition(k)
            xyz += ["%.4f" % p.x, "%.4f" % p.y, "%.4f" % p.z]
        lines.append("E %.6f %s" % (e, " ".join(xyz)))
    return lines


def main():
    lines = ["# RDKit %s MMFF94 minima, %d embeddings (tools/make_default_search_reference.py)"
             % (Chem.rdBase.rdkitVersion, int(os.environ.get("ZQ_REF_EMBEDDINGS", "1000")))]
    for name, smiles in MOLECULES:
        rotatable, start, mol = start_structure(smiles)
        kept = minima(mol)
        lines += reference_lines(name, rotatable, start, mol, kept)
        print(name, rotatable, len(kept), "%.4f" % kept[0][0], file=sys.stderr, flush=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
