#!/usr/bin/env bash
# MMFF94 minimisation speed beside RDKit's (not a CI test): the 761 suite molecules displaced as in the
# driver's suite test, written once to a temporary SD file, minimised in one process by this project's
# library entry (driver_bench) and by RDKit's MMFF94 (Debian's /usr/bin/python3) to the same gradient
# threshold, in paired runs (default 5, ZQ_BENCH_RUNS), medians reported. Installs python3-rdkit with apt
# when missing; builds a Release tree in build-bench (ZQ_BENCH_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/rdkit_bench_setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target driver_bench -j "${ZQ_BUILD_JOBS:-3}" > /dev/null

runs=${ZQ_BENCH_RUNS:-5}
ours_run() {  # mean seconds of the benchmark's iterations, the threshold, and the matched count
  ZQ_OPT_BENCH_SDF="$work/displaced.sdf" "$build/bin/driver_bench" --benchmark_filter=DisplacedSuiteMinimisation \
    --benchmark_out="$work/ours.json" --benchmark_out_format=json > /dev/null 2>&1
  /usr/bin/python3 -c '
import json, sys
b = [x for x in json.load(open(sys.argv[1]))["benchmarks"] if x.get("run_type", "iteration") == "iteration"][0]
print(b["real_time"] / 1000.0, b["tolg"], int(b["matched"]), int(b["failed"]))' "$work/ours.json"
}

echo "== $runs paired runs: this project (library entry, the record already built; the displaced SD file written"
echo "   on first use) and RDKit MMFF94 (one core each)"
read -r _ tolg _ _ < <(ours_run)
ours=() theirs=()
for ((k = 0; k < runs; ++k)); do
  read -r t _ matched failed < <(ours_run)
  /usr/bin/python3 tools/rdkit_opt_timing.py "$work/displaced.sdf" "$tolg" \
    mechanics/forcefield/tests/data/mmff94_suite/MMFF94.energies > "$work/rdkit.txt"
  r=$(sed -n 's/^total_s=//p' "$work/rdkit.txt")
  echo "   run $((k + 1)): this project $t s (within 0.001 kcal/mol: $matched, failed $failed), RDKit $r s" \
    "(within 0.001: $(sed -n 's/^matched=//p' "$work/rdkit.txt"))"
  ours+=("$t") theirs+=("$r")
done

/usr/bin/python3 - "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
ours = statistics.median(float(v) for v in sys.argv[1].split())
theirs = statistics.median(float(v) for v in sys.argv[2].split())
print("== 761 displaced minimisations, medians: this project %.3f s, RDKit %.3f s (set-up and minimisation)" % (ours, theirs))
print("   RDKit time / this project time = %.2f (above 1: this project is faster)" % (theirs / ours))
PY
