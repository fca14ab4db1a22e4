#!/usr/bin/env python3
"""RDKit MMFF94 distinct minima of drug-like molecules the conformer-search defaults were not tuned on.

36 molecules with 4 to 10 rotatable bonds (RDKit's strict count): chains, rings, amides, esters, ethers,
sulfonyl groups, a triple bond, carboxylates, ammonium ions and zwitterions; none of them is in
default_search_reference.txt or conformer_search_reference.txt. Ten small ones (4 to 6 rotatable bonds) are
marked "tuning": the only ones looked at while the defaults were mended; the other 26 (4 to 10) are "held".

Per molecule: a start geometry (one ETKDGv3 embedding, seed 42, MMFF94-minimised, stereocentres taken from
it) and RDKit's distinct minima within 3 kcal/mol of its lowest: 300 ETKDGv3 embeddings (seed 42, keeping
the start's stereocentres), each minimised with MMFF94 (nonBondedThresh 100, 2,000 iterations), taken in
energy order, a minimum being distinct when its heavy-atom RMSD to every lower distinct one exceeds 0.5 A
after symmetry-aware alignment (GetBestRMS). Each molecule also keeps the permutations of its heavy atoms that
map it onto itself, so that a test can take the symmetric heavy-atom RMSD without RDKit.
Writes mechanics/engine/tests/data/heldout_search_reference.txt in the form of default_search_reference.txt
(M, A, B, P, E lines; tools/make_default_search_reference.py) with one more line per molecule:
  S tuning|held charge         the molecule's part of the set and its total charge
Usage: /usr/bin/python3 tools/make_heldout_search_reference.py [name ...]
  (with names: only those molecules are made again, the others kept as the file has them)
"""
import os
import sys

from rdkit import Chem
from rdkit.Chem import rdMolAlign

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_conformer_search_reference import minimised_embeddings  # noqa: E402
from make_default_search_reference import heavy_permutations, reference_lines, start_structure  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mechanics", "engine", "tests", "data",
                   "heldout_search_reference.txt")
EMBEDDINGS = 300
WINDOW = 3.0  # kcal/mol
DISTINCT = 0.5  # A
# Smallest search first within each part: a test under a sanitizer runs the head of the held part.
TUNING = [
    ("selegiline", "C#CCN(C)C(C)Cc1ccccc1"),
    ("fenfluramine", "CCNC(C)Cc1cccc(c1)C(F)(F)F"),
    ("moclobemide", "O=C(NCCN1CCOCC1)c1ccc(Cl)cc1"),
    ("ketoprofen", "CC(C(=O)O)c1cccc(c1)C(=O)c1ccccc1"),
    ("butyrylcholine", "CCCC(=O)OCC[N+](C)(C)C"),
    ("mescaline", "COc1cc(CCN)cc(OC)c1OC"),
    ("prilocaine", "CCCNC(C)C(=O)Nc1ccccc1C"),
    ("tolbutamide", "CCCCNC(=O)NS(=O)(=O)c1ccc(C)cc1"),
    ("diglyme", "COCCOCCOC"),
    ("procainamide", "CCN(CC)CCNC(=O)c1ccc(N)cc1"),
]
HELD = [
    ("phenylbutyrate", "[O-]C(=O)CCCc1ccccc1"),
    ("carnitine", "C[N+](C)(C)C[C@@H](O)CC(=O)[O-]"),
    ("fenoprofen", "CC(C(=O)O)c1cccc(Oc2ccccc2)c1"),
    ("salbutamol", "CC(C)(C)NCC(O)c1ccc(O)c(CO)c1"),
    ("ac_phe_nhme", "CC(=O)N[C@@H](Cc1ccccc1)C(=O)NC"),
    ("acetylcarnitine", "CC(=O)O[C@H](CC(=O)[O-])C[N+](C)(C)C"),
    ("tapentadol", "CCC(c1cccc(O)c1)C(C)CN(C)C"),
    ("cimetidine", "CN=C(NCCSCc1nc[nH]c1C)NC#N"),
    ("bupivacaine", "CCCCN1CCCCC1C(=O)Nc1c(C)cccc1C"),
    ("pindolol", "CC(C)NCC(O)COc1cccc2[nH]ccc12"),
    ("doxylamine", "CN(C)CCOC(C)(c1ccccc1)c1ccccn1"),
    ("sumatriptan", "CNS(=O)(=O)Cc1ccc2[nH]cc(CCN(C)C)c2c1"),
    ("triethylene_glycol", "OCCOCCOCCO"),
    ("practolol", "CC(C)NCC(O)COc1ccc(NC(C)=O)cc1"),
    ("metoclopramide", "CCN(CC)CCNC(=O)c1cc(Cl)c(N)cc1OC"),
    ("aspartame", "COC(=O)[C@H](Cc1ccccc1)NC(=O)[C@@H](N)CC(=O)O"),
    ("dicyclomine", "CCN(CC)CCOC(=O)C1(CCCCC1)C1CCCCC1"),
    ("decanoate", "CCCCCCCCCC(=O)[O-]"),
    ("tetracaine", "CCCCNc1ccc(cc1)C(=O)OCCN(C)C"),
    ("phenoxybenzamine", "CC(COc1ccccc1)N(CCCl)Cc1ccccc1"),
    ("enalaprilat", "OC(=O)C(CCc1ccccc1)NC(C)C(=O)N1CCCC1C(=O)O"),
    ("hydroxyzine", "OCCOCCN1CCN(CC1)C(c1ccccc1)c1ccc(Cl)cc1"),
    ("ethambutol", "CCC(CO)NCCNC(CC)CO"),
    ("metoprolol", "COCCc1ccc(OCC(O)CNC(C)C)cc1"),
    ("metoprololium", "COCCc1ccc(OCC(O)C[NH2+]C(C)C)cc1"),
    ("acebutolol", "CCCC(=O)Nc1ccc(OCC(O)CNC(C)C)c(c1)C(C)=O"),
]


def distinct_minima(mol):
    """(energy, conformer id) of the distinct minima within WINDOW of the lowest, lowest first; the RMSD is
    taken over the permutations of heavy_permutations (a carboxylate's oxygens alike)."""
    energies = minimised_embeddings(mol, EMBEDDINGS)
    heavy = Chem.RemoveHs(mol)
    index = {a.GetIdx(): k for k, a in enumerate(a for a in mol.GetAtoms() if a.GetAtomicNum() > 1)}
    maps = [[(index[atom - 1], k) for k, atom in enumerate(perm)] for perm in heavy_permutations(mol)]
    kept = []
    for e, cid in energies:
        if e > energies[0][0] + WINDOW:
            break
        if all(rdMolAlign.GetBestRMS(heavy, heavy, c2, cid, map=maps) > DISTINCT for _, c2 in kept):
            kept.append((e, cid))
    return kept


def blocks(path):
    """The header line and {name: lines} of an existing reference file."""
    header, out, name = [], {}, None
    for line in open(path).read().splitlines():
        if line.startswith("M "):
            name = line.split()[1]
            out[name] = []
        (out[name] if name else header).append(line)
    return header, out


def main():
    only = set(sys.argv[1:])
    old = blocks(OUT)[1] if only else {}
    lines = ["# RDKit %s MMFF94 distinct minima, %d embeddings (tools/make_heldout_search_reference.py)"
             % (Chem.rdBase.rdkitVersion, EMBEDDINGS)]
    for part, molecules in (("tuning", TUNING), ("held", HELD)):
        for name, smiles in molecules:
            if only and name not in only:
                lines += old[name]
                continue
            rotatable, start, mol = start_structure(smiles)
            kept = distinct_minima(mol)
            block = reference_lines(name, rotatable, start, mol, kept)
            lines += block[:1] + ["S %s %d" % (part, Chem.GetFormalCharge(start))] + block[1:]
            print("%-20s %-6s rot %2d minima %3d lowest %.4f" % (name, part, rotatable, len(kept), kept[0][0]),
                  file=sys.stderr, flush=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
