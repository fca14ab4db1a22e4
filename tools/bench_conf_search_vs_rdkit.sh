#!/usr/bin/env bash
# Systematic-search time per tuning molecule of the conformer-search reference beside RDKit's 300 ETKDGv3
# embeddings with MMFF94 minimisation (not a CI test; single thread, one run each). Ours: the reference test
# in a Release tree (ZQ_BENCH_BUILD, default build-bench) with ZQ_CONF_SEARCH_FULL=1, which prints seconds
# per molecule; RDKit: Debian's /usr/bin/python3 on the same SMILES.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/rdkit_bench_setup.sh
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target driver_tests -j "${ZQ_BUILD_JOBS:-3}" > /dev/null
echo "--- ours"
OPENBLAS_NUM_THREADS=1 ZQ_CONF_SEARCH_FULL=1 "$build/bin/driver_tests" \
    --gtest_filter=ConfSearchReferenceTest.* | grep -E "combinations|reached"
echo "--- RDKit, 300 embeddings and MMFF94 minimisation"
/usr/bin/python3 - <<'PY'
import time
from rdkit import Chem
from rdkit.Chem import AllChem
ref = "mechanics/driver/tests/data/conformer_search_reference.txt"
for line in open(ref):
    w = line.split()
    if not w or w[0] != "M" or w[2] != "tuning":
        continue
    mol = Chem.AddHs(Chem.MolFromSmiles(w[3]))
    t0 = time.perf_counter()
    p = AllChem.ETKDGv3()
    p.randomSeed = 42
    p.numThreads = 1
    AllChem.EmbedMultipleConfs(mol, 300, p)
    AllChem.MMFFOptimizeMoleculeConfs(mol, numThreads=1, maxIters=2000)
    print("%-20s %.1f s" % (w[1], time.perf_counter() - t0), flush=True)
PY
