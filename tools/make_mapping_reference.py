#!/usr/bin/env python3
"""Heavy-atom automorphisms from RDKit of validation-suite molecules with nitro groups or isopropyl branches,
for the atom-mapping tests.

Reads mechanics/forcefield/tests/data/mmff94_suite/MMFF94_dative.sdf.gz (no sanitising), takes the first six
molecules with a nitro group ([#7](~[#8;D1])~[#8;D1]) and the first six with an isopropyl branch, and matches
each molecule's graph (hydrogens included) on itself (GetSubstructMatches, uniquify off), keeping the distinct
images of the heavy atoms. Charges are set aside (0) and bond orders kept as written (aromatic where RDKit
perceives an aromatic ring), as the atom mappings compare branches by element and bond order: the two oxygens of a nitro group written N(=O)[O-] are not
equivalent, those of one written with two equal bonds are. Writes
mechanics/conformers/tests/data/suite_automorphisms.txt:
  M name                  a molecule of the suite
  X a0 a1 ...             one automorphism: for each heavy atom in atom order, its image (0-based atoms of
                          the whole molecule); the identity is left out
Usage: /usr/bin/python3 tools/make_mapping_reference.py
"""
import gzip
import io
import os

from rdkit import Chem

HERE = os.path.dirname(__file__)
SUITE = os.path.join(HERE, "..", "mechanics", "forcefield", "tests", "data", "mmff94_suite", "MMFF94_dative.sdf.gz")
OUT = os.path.join(HERE, "..", "mechanics", "conformers", "tests", "data", "suite_automorphisms.txt")
NITRO = Chem.MolFromSmarts("[#7](~[#8;D1])~[#8;D1]")
ISOPROPYL = Chem.MolFromSmarts("[#6;D4](-[#1])(-[#6;D4](-[#1])(-[#1])-[#1])-[#6;D4](-[#1])(-[#1])-[#1]")


def plain_graph(mol):
    # Kekule rings count as aromatic, as in MMFF94's typing, so a ring's two faces stay equivalent.
    perceived = Chem.Mol(mol)
    Chem.SanitizeMol(perceived)
    heavy = [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() > 1]
    everything = list(range(mol.GetNumAtoms()))
    graph = Chem.RWMol()
    for i in everything:
        atom = Chem.Atom(mol.GetAtomWithIdx(i).GetAtomicNum())
        atom.SetNoImplicit(True)
        graph.AddAtom(atom)
    index = {a: k for k, a in enumerate(everything)}
    for b in mol.GetBonds():
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        if i in index and j in index:
            aromatic = perceived.GetBondBetweenAtoms(i, j).GetIsAromatic()
            graph.AddBond(index[i], index[j], Chem.BondType.AROMATIC if aromatic else b.GetBondType())
    graph = graph.GetMol()
    graph.UpdatePropertyCache(strict=False)
    Chem.FastFindRings(graph)
    return heavy, graph


def main():
    data = gzip.open(SUITE).read()
    supplier = Chem.ForwardSDMolSupplier(io.BytesIO(data), sanitize=False, removeHs=False)
    chosen = {"nitro": [], "isopropyl": []}
    for mol in supplier:
        if mol is None:
            continue
        mol.UpdatePropertyCache(strict=False)
        for kind, pattern in (("nitro", NITRO), ("isopropyl", ISOPROPYL)):
            if len(chosen[kind]) < 6 and mol.HasSubstructMatch(pattern):
                chosen[kind].append(mol)
                break
    lines = ["# RDKit %s heavy-atom automorphisms (tools/make_mapping_reference.py)" % Chem.rdBase.rdkitVersion]
    for mol in chosen["nitro"] + chosen["isopropyl"]:
        heavy, graph = plain_graph(mol)
        lines.append("M %s" % mol.GetProp("_Name"))
        # match[k] is the atom that query atom k lands on: atom k goes to match[k].
        images = set()
        for match in graph.GetSubstructMatches(graph, uniquify=False, maxMatches=1000000):
            images.add(tuple(match[a] for a in heavy))
        images.discard(tuple(heavy))
        lines += ["X " + " ".join(str(a) for a in image) for image in sorted(images)]
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
