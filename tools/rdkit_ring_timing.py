#!/usr/bin/python3
"""Times RDKit's ring perception (symmetrised SSSR) on the ring-list benchmark's molecules (the peer figure
of tools/bench_rings_vs_rdkit.sh). Debian's /usr/bin/python3 with python3-rdkit; hydrogens added as in
ring_bench.txt. RDKit keeps a molecule's rings once found, so each perception runs on a fresh copy of an
unsanitised molecule (no rings yet), and the time of the copy alone is taken off. Prints one line per
molecule: name, atoms, rings, microseconds per perception.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_conformer_test_data import RING_BENCH  # noqa: E402

from rdkit import Chem  # noqa: E402


def main():
    for name, smiles in RING_BENCH:
        explicit = Chem.MolToSmiles(Chem.AddHs(Chem.MolFromSmiles(smiles)))
        binary = Chem.MolFromSmiles(explicit, sanitize=False).ToBinary()
        rings = len(Chem.GetSymmSSSR(Chem.Mol(binary)))
        copy = per_call(lambda: Chem.Mol(binary))
        both = per_call(lambda: Chem.GetSymmSSSR(Chem.Mol(binary)))
        print("%-20s atoms=%4d rings=%3d %10.1f us" % (name, Chem.Mol(binary).GetNumAtoms(), rings, both - copy))


def per_call(action):
    repeats = 0
    start = time.perf_counter()
    while time.perf_counter() - start < 0.5:
        for _ in range(20):
            action()
        repeats += 20
    return (time.perf_counter() - start) / repeats * 1e6


if __name__ == "__main__":
    main()
