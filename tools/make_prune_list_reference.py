#!/usr/bin/env python3
"""A conformer list as a search would leave it, from RDKit, for the test of the default clustering.

Pregabalin (5 rotatable bonds): ZQ_LIST_EMBEDDINGS ETKDGv3 embeddings (default 400, seed 7) minimised with
RDKit's MMFF94 (nonBondedThresh 100, 2,000 iterations); minima within 10 kcal/mol of the lowest (the default
energy window) that differ from every lower one kept (symmetric heavy-atom RMSD above 0.15 A, or energy by more
than 0.05 kcal/mol; below those a search counts two minima as one) form the list, so that it holds the
hydrogen-phase variants of different energy that a search's list holds. Each
entry carries the group of its heavy-atom minimum: the minima within 3 kcal/mol merged greedily in energy order
at 0.5 A symmetric heavy-atom RMSD (GetBestRMS) and 0.5 kcal/mol, as tools/make_conformer_search_reference.py
merges them; -1 above 3 kcal/mol. An entry stands for a group when it lies within 0.5 A of the group's first
minimum, as a search's conformer stands for an RDKit minimum in the search tests.
Writes mechanics/conformers/tests/data/pregabalin_list.txt:
  Z z z z ...                  elements in atom order
  B i j order                  bond (1-based; Kekule orders)
  C energy group near x y z ... one list entry (kcal/mol; all atoms, A), lowest first; near lists the groups
                               whose first minimum lies within 0.5 A heavy-atom RMSD of it ("-" none)
Usage: /usr/bin/python3 tools/make_prune_list_reference.py
"""
import os

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolAlign
from rdkit.Chem import rdForceFieldHelpers as ffh

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mechanics", "conformers", "tests", "data",
                   "pregabalin_list.txt")
SMILES = "CC(C)C[C@@H](CN)CC(=O)O"
EMBEDDINGS = int(os.environ.get("ZQ_LIST_EMBEDDINGS", "400"))


def main():
    mol = Chem.AddHs(Chem.MolFromSmiles(SMILES))
    p = AllChem.ETKDGv3()
    p.randomSeed = 7
    ids = list(AllChem.EmbedMultipleConfs(mol, EMBEDDINGS, p))
    props = ffh.MMFFGetMoleculeProperties(mol)
    energies = []
    for cid in ids:
        ff = ffh.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=100.0, confId=cid)
        ff.Minimize(maxIts=2000)
        energies.append((ff.CalcEnergy(), cid))
    energies.sort()
    low = energies[0][0]
    heavy = Chem.RemoveHs(mol)
    entries = []
    for e, cid in energies:
        if e > low + 10.0:
            break
        if any(abs(e - e2) <= 0.05 and rdMolAlign.GetBestRMS(heavy, heavy, c2, cid) <= 0.15
               for e2, c2 in entries):
            continue
        entries.append((e, cid))
    groups, heads = [], []
    for e, cid in entries:
        group = -1
        if e <= low + 3.0:
            for g, (e2, c2) in enumerate(heads):
                if abs(e - e2) <= 0.5 and rdMolAlign.GetBestRMS(heavy, heavy, c2, cid) <= 0.5:
                    group = g
                    break
            if group < 0:
                group = len(heads)
                heads.append((e, cid))
        groups.append(group)
    lines = ["# RDKit %s MMFF94 minima of %s, %d embeddings (tools/make_prune_list_reference.py)"
             % (Chem.rdBase.rdkitVersion, SMILES, EMBEDDINGS)]
    lines.append("Z " + " ".join(str(a.GetAtomicNum()) for a in mol.GetAtoms()))
    kekule = Chem.Mol(mol)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    for b in kekule.GetBonds():
        lines.append("B %d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, int(b.GetBondTypeAsDouble())))
    for (e, cid), g in zip(entries, groups):
        c = mol.GetConformer(cid)
        xyz = " ".join("%.4f %.4f %.4f" % tuple(c.GetAtomPosition(k)) for k in range(mol.GetNumAtoms()))
        near = [h for h, (_, c2) in enumerate(heads) if rdMolAlign.GetBestRMS(heavy, heavy, c2, cid) < 0.5]
        lines.append("C %.6f %d %s %s" % (e, g, ",".join(str(h) for h in near) or "-", xyz))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("%d entries, %d groups within 3 kcal/mol" % (len(entries), len(heads)))


if __name__ == "__main__":
    main()
