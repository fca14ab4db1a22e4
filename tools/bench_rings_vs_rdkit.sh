#!/usr/bin/env bash
# Speed of the conformer ring list beside RDKit's ring perception (not a CI test): adamantane, cubane,
# cholestane, C60 and beta-cyclodextrin with hydrogens, in one run. Installs python3-rdkit with apt when
# missing; builds a Release tree in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! /usr/bin/python3 -c "import rdkit" 2>/dev/null; then
  apt-get update -qq && apt-get install -y -qq python3-rdkit
fi
bash tools/install_deps.sh

build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target conformers_bench > /dev/null

echo "== this project: buildMmRingList (every ring, listed from each of its atoms)"
"$build/bin/conformers_bench" --benchmark_min_time=0.5
echo "== RDKit: GetSymmSSSR"
/usr/bin/python3 tools/rdkit_ring_timing.py
