#!/usr/bin/env bash
# Systematic-search time per tuning molecule of the conformer-search reference beside RDKit's 300 ETKDGv3
# embeddings with MMFF94 minimisation, and their ratio (not a CI test; single thread, one run each). Ours: the
# reference test in a Release tree (ZQ_BENCH_BUILD, default build-bench) with ZQ_CONF_SEARCH_FULL=1, which
# prints seconds per molecule; RDKit: Debian's /usr/bin/python3 on the same SMILES.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/rdkit_bench_setup.sh
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target engine_tests -j "${ZQ_BUILD_JOBS:-3}" > /dev/null
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
echo "--- ours"
OPENBLAS_NUM_THREADS=1 ZQ_CONF_SEARCH_FULL=1 "$build/bin/engine_tests" \
    --gtest_filter=ConfSearchReferenceTest.* | grep -E "combinations|reached" | tee "$ours"
echo "--- RDKit, 300 embeddings and MMFF94 minimisation; ratio ours / RDKit"
ZQ_OURS="$ours" /usr/bin/python3 - <<'PY'
import math
import os
import time
from rdkit import Chem
from rdkit.Chem import AllChem
ours = {}
for line in open(os.environ["ZQ_OURS"]):
    w = line.split()
    if len(w) > 3 and w[-1] == "s" and w[-3] in ("reached", "MISSED"):
        ours[w[0]] = float(w[-2])
ref = "mechanics/engine/tests/data/conformer_search_reference.txt"
pairs = []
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
    seconds = time.perf_counter() - t0
    if w[1] in ours:
        pairs.append((ours[w[1]], seconds))
        print("%-20s %.1f s  ratio %.2f" % (w[1], seconds, ours[w[1]] / seconds), flush=True)
    else:
        print("%-20s %.1f s" % (w[1], seconds), flush=True)
if pairs:
    total = sum(o for o, _ in pairs) / sum(r for _, r in pairs)
    geo = math.exp(sum(math.log(max(o, 0.05) / r) for o, r in pairs) / len(pairs))
    print("total ours %.1f s, RDKit %.1f s: ratio %.2f; geometric mean of the ratios %.2f"
          % (sum(o for o, _ in pairs), sum(r for _, r in pairs), total, geo))
PY
