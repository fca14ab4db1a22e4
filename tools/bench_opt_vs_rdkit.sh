#!/usr/bin/env bash
# MMFF94 minimisation speed beside RDKit's (not a CI test): the 761 suite molecules displaced as in the
# driver's suite test, written once to a temporary SD file, minimised in one process by this project's
# library entry (driver_bench) and by RDKit's MMFF94 (Debian's /usr/bin/python3) to the same gradient
# threshold. Installs python3-rdkit with apt when missing; builds a Release tree in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! /usr/bin/python3 -c "import rdkit" 2>/dev/null; then
  apt-get update -qq && apt-get install -y -qq python3-rdkit
fi
bash tools/install_deps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target driver_bench > /dev/null

echo "== this project (library entry, the record already built; the displaced SD file written on first use)"
# One core each: OpenBLAS (the symmetry code's eigensolver) would otherwise start worker threads that spin
# beside the minimisation.
OPENBLAS_NUM_THREADS=1 ZQ_OPT_BENCH_SDF="$work/displaced.sdf" "$build/bin/driver_bench" --benchmark_filter=DisplacedSuiteMinimisation \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json
read -r ours tolg < <(/usr/bin/python3 -c '
import json, sys
b = [x for x in json.load(open(sys.argv[1]))["benchmarks"] if x.get("run_type", "iteration") == "iteration"][0]
print(b["real_time"] / 1000.0, b["tolg"])' "$work/ours.json")

echo "== RDKit MMFF94 (forceTol $tolg kcal/mol/A)"
/usr/bin/python3 tools/rdkit_opt_timing.py "$work/displaced.sdf" "$tolg" \
  mechanics/forcefield/tests/data/mmff94_suite/MMFF94.energies | tee "$work/rdkit.txt"
theirs=$(sed -n 's/^total_s=//p' "$work/rdkit.txt")

/usr/bin/python3 -c '
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
print("== 761 displaced minimisations: this project %.3f s, RDKit %.3f s (set-up and minimisation)" % (ours, theirs))
print("   RDKit time / this project time = %.2f (above 1: this project is faster)" % (theirs / ours))' "$ours" "$theirs"
