#!/usr/bin/env python3
"""RDKit MMFF94 minima of 30 drug-like molecules for the systematic-search reference test.

Per molecule: a start geometry (one ETKDGv3 embedding, seed 42, MMFF94-minimised) and RDKit's minima within
3 kcal/mol of the lowest from 1,000 ETKDGv3 embeddings (seed 42) minimised with MMFF94 (nonBondedThresh 100,
2,000 iterations), merged greedily in energy order at 0.5 A symmetric heavy-atom RMSD (GetBestRMS) and
0.5 kcal/mol. The embeddings keep the start's stereocentres and double-bond configurations (taken from its
geometry): a conformer search keeps them too, and another diastereomer's minimum is no target for it. The
molecules were split into 15 tuning and 15 held molecules before any tuning (every other one of the list
below).
Writes mechanics/engine/tests/data/conformer_search_reference.txt:
  M name tuning|held smiles    a molecule (isomeric SMILES of the start)
  A z x y z                    start atom (element, A)
  B i j order                  bond (1-based atoms; order 5 aromatic)
  E energy                     one merged minimum (kcal/mol), lowest first
Usage: /usr/bin/python3 tools/make_conformer_search_reference.py
"""
import os
import sys

from rdkit import Chem
from rdkit.Chem import AllChem, rdMolAlign
from rdkit.Chem import rdForceFieldHelpers as ffh

OUT = os.path.join(os.path.dirname(__file__), "..", "mechanics", "engine", "tests", "data",
                   "conformer_search_reference.txt")
EMBEDDINGS = int(os.environ.get("ZQ_REF_EMBEDDINGS", "1000"))
MOLECULES = [
    ("ephedrine", "CNC(C)C(O)c1ccccc1"), ("mexiletine", "CC(N)COc1c(C)cccc1C"),
    ("lidocaine", "CCN(CC)CC(=O)Nc1c(C)cccc1C"), ("procaine", "CCN(CC)CCOC(=O)c1ccc(N)cc1"),
    ("ibuprofen", "CC(C)Cc1ccc(cc1)C(C)C(=O)O"), ("venlafaxine", "CN(C)CC(c1ccc(OC)cc1)C1(O)CCCCC1"),
    ("phenylephrine", "CNCC(O)c1cccc(O)c1"), ("dopamine", "NCCc1ccc(O)c(O)c1"),
    ("histamine", "NCCc1c[nH]cn1"), ("benzocaine", "CCOC(=O)c1ccc(N)cc1"),
    ("amphetamine", "CC(N)Cc1ccccc1"), ("phenacetin", "CCOc1ccc(NC(C)=O)cc1"),
    ("tramadol", "CN(C)CC1CCCCC1(O)c1cccc(OC)c1"), ("methylphenidate", "COC(=O)C(c1ccccc1)C1CCCCN1"),
    ("pregabalin", "CC(C)CC(CN)CC(=O)O"), ("gabapentin", "NCC1(CC(=O)O)CCCCC1"),
    ("valproic_acid", "CCCC(CCC)C(=O)O"), ("isoniazid_propyl", "CCCNNC(=O)c1ccncc1"),
    ("metformin_butyl", "CCCCNC(=N)NC(=N)N"), ("tyramine", "NCCc1ccc(O)cc1"),
    ("phenibut", "NCC(CC(=O)O)c1ccccc1"), ("baclofen", "NCC(CC(=O)O)c1ccc(Cl)cc1"),
    ("mephentermine", "CNC(C)(C)Cc1ccccc1"), ("ethosuximide_ethyl", "CCC1(CC)CC(=O)NC1=O"),
    ("propylparaben", "CCCOC(=O)c1ccc(O)cc1"), ("butylparaben", "CCCCOC(=O)c1ccc(O)cc1"),
    ("methoxamine_like", "COc1ccc(OC)c(C(O)C(C)N)c1"), ("phenoxyethanol_amine", "NCCOc1ccccc1"),
    ("ethyl_phenylacetate", "CCOC(=O)Cc1ccccc1"), ("anisyl_propanol", "COc1ccc(CCCO)cc1"),
]


def minimised_embeddings(mol, count):
    """(MMFF94 energy, conformer id) of count ETKDGv3 embeddings (seed 42) of mol, each minimised; lowest first."""
    ids = list(AllChem.EmbedMultipleConfs(mol, count, _params()))
    props = ffh.MMFFGetMoleculeProperties(mol)
    energies = []
    for cid in ids:
        ff = ffh.MMFFGetMoleculeForceField(mol, props, nonBondedThresh=100.0, confId=cid)
        ff.Minimize(maxIts=2000)
        energies.append((ff.CalcEnergy(), cid))
    return sorted(energies)


def minima(mol):
    energies = minimised_embeddings(mol, EMBEDDINGS)
    low = energies[0][0]
    heavy = Chem.RemoveHs(mol)
    kept = []
    for e, cid in energies:
        if e > low + 3.0:
            break
        same = False
        for e2, c2 in kept:
            if abs(e - e2) <= 0.5 and rdMolAlign.GetBestRMS(heavy, heavy, c2, cid) <= 0.5:
                same = True
                break
        if not same:
            kept.append((e, cid))
    return kept


def _params():
    p = AllChem.ETKDGv3()
    p.randomSeed = 42
    p.numThreads = 2
    return p


def main():
    lines = ["# RDKit %s MMFF94 minima, %d embeddings (tools/make_conformer_search_reference.py)"
             % (Chem.rdBase.rdkitVersion, EMBEDDINGS)]
    for k, (name, smiles) in enumerate(MOLECULES):
        mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
        start = Chem.Mol(mol)
        AllChem.EmbedMolecule(start, randomSeed=42)
        AllChem.MMFFOptimizeMolecule(start, maxIters=2000, nonBondedThresh=100.0)
        Chem.AssignStereochemistryFrom3D(start)
        mol = Chem.Mol(start)
        mol.RemoveAllConformers()
        kept = minima(mol)
        isomeric = Chem.MolToSmiles(Chem.RemoveHs(start))
        lines.append("M %s %s %s" % (name, "tuning" if k % 2 == 0 else "held", isomeric))
        conf = start.GetConformer()
        for a in start.GetAtoms():
            p = conf.GetAtomPosition(a.GetIdx())
            lines.append("A %d %.6f %.6f %.6f" % (a.GetAtomicNum(), p.x, p.y, p.z))
        Chem.Kekulize(start, clearAromaticFlags=False)
        for b in start.GetBonds():
            order = 5 if b.GetIsAromatic() else int(b.GetBondTypeAsDouble())
            lines.append("B %d %d %d" % (b.GetBeginAtomIdx() + 1, b.GetEndAtomIdx() + 1, order))
        lines += ["E %.6f" % e for e, _ in kept]
        print(name, len(kept), "%.4f" % kept[0][0], file=sys.stderr, flush=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
