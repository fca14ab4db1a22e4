#!/usr/bin/env bash
# Monte-Carlo search time per reference molecule with more than four rotatable bonds (50 steps per bond,
# seeds 1 to 5, mean per search and per step) beside RDKit's 300 ETKDGv3 embeddings with MMFF94
# minimisation on the same molecules; the ratio per molecule (not a CI test; single thread, one run each).
# Ours: the seed test of the conformer-search reference in a Release tree (ZQ_BENCH_BUILD, default
# build-bench); RDKit: Debian's /usr/bin/python3 on the same SMILES.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/rdkit_bench_setup.sh
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target engine_tests -j "${ZQ_BUILD_JOBS:-3}" > /dev/null
ours=$(OPENBLAS_NUM_THREADS=1 ZQ_MC_SEARCH_SEEDS=1 "$build/bin/engine_tests" \
    --gtest_filter=ConfSearchReferenceTest.MonteCarloSeeds* | grep " rotatable ")
echo "$ours"
echo "$ours" | /usr/bin/python3 -c '
import sys, time
from rdkit import Chem
from rdkit.Chem import AllChem
smiles = {}
for line in open("mechanics/engine/tests/data/conformer_search_reference.txt"):
    w = line.split()
    if w and w[0] == "M":
        smiles[w[1]] = w[3]
print("%-20s %10s %10s %8s" % ("molecule", "ours s", "rdkit s", "ratio"))
for line in sys.stdin:
    w = line.split()
    ours = float(w[w.index("s/search") - 1])
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles[w[0]]))
    t0 = time.perf_counter()
    p = AllChem.ETKDGv3()
    p.randomSeed = 42
    p.numThreads = 1
    AllChem.EmbedMultipleConfs(mol, 300, p)
    AllChem.MMFFOptimizeMoleculeConfs(mol, numThreads=1, maxIters=2000)
    rdkit = time.perf_counter() - t0
    print("%-20s %10.2f %10.2f %8.2f" % (w[0], ours, rdkit, ours / rdkit), flush=True)
'
