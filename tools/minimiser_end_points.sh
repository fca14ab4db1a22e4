#!/usr/bin/env bash
# Where minimisations end, for trying a change to the minimiser (not a CI test, not a timing benchmark):
# the drug set (driver_bench DrugSetMinimisation, MMFF94S) against RDKit's MMFF94s end energies, and the
# gated displaced-suite test (ZQ_OPT_FULL_SUITE=1) against the reference energies, on one line each.
# RDKit's rows are made once per threshold and kept in the build tree, so a run takes seconds.
# Usage: tools/minimiser_end_points.sh [--before ROWS] [LABEL] [NAME=VALUE ...]
# The NAME=VALUE pairs are set for our runs (a variant's switches, say). Our rows are left in
# <build>/end_points_LABEL.txt; --before names an earlier such file, and the starts whose end moved
# from it are counted, with those that came to or left RDKit's energy. Builds a Release tree in
# build-bench (ZQ_BENCH_BUILD); installs python3-rdkit with apt when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
before=
if [[ ${1:-} == --before ]]; then
  before=$(realpath "$2")
  shift 2
fi
label=${1:-now}
[[ $# -gt 0 ]] && shift
source tools/rdkit_bench_setup.sh
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target driver_bench driver_tests -j "${ZQ_BUILD_JOBS:-3}" > /dev/null
set_sdf=$PWD/mechanics/driver/tests/data/drug_set.sdf.gz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=$PWD/$build/end_points_$label.txt

env "$@" ZQ_OPT_BENCH_ENERGIES="$rows" "$build/bin/driver_bench" --benchmark_filter=DrugSetMinimisation \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json > /dev/null 2> "$work/bench.err" ||
  { cat "$work/bench.err" >&2; exit 1; }
tolg=$(/usr/bin/python3 -c '
import json, sys
print([x for x in json.load(open(sys.argv[1]))["benchmarks"] if x.get("run_type", "iteration") == "iteration"][0]["tolg"])' \
  "$work/ours.json")
theirs=$PWD/$build/rdkit_mmff94s_rows_$tolg.txt
[[ -s $theirs ]] || /usr/bin/python3 tools/rdkit_opt_timing.py --variant MMFF94s --rows "$theirs" --iterations \
  "$set_sdf" "$tolg" > /dev/null

PYTHONPATH=tools /usr/bin/python3 - "$work/ours.json" "$rows" "$theirs" "$before" "$label" <<'EOF'
import json, statistics, sys
from drug_set_compare import AGREE, rows
bench, ours, theirs = json.load(open(sys.argv[1])), rows(sys.argv[2]), rows(sys.argv[3])
time = [x for x in bench["benchmarks"] if x.get("run_type", "iteration") == "iteration"][0]["real_time"] / 1000
names = [k for k in ours if k in theirs]
energy = lambda table, k: float(table[k][1])
same = lambda a, b: abs(a - b) <= AGREE
agree = [k for k in names if same(energy(ours, k), energy(theirs, k))]
lower = sum(1 for k in names if energy(ours, k) < energy(theirs, k) - AGREE)
col = lambda i: [int(ours[k][i]) for k in names]
cycles, grads, hess = col(2), col(4), col(5)
print("%s: drug set agree %d of %d, ours lower %d, RDKit's lower %d, results not 0 %d; cycles median %g total %d; "
      "gradient evaluations median %g total %d; Hessian evaluations %d; library %.2f s" %
      (sys.argv[5], len(agree), len(names), lower, len(names) - len(agree) - lower,
       sum(1 for k in names if ours[k][0] != "0"), statistics.median(cycles), sum(cycles),
       statistics.median(grads), sum(grads), sum(hess), time))
if sys.argv[4]:
    old = rows(sys.argv[4])
    moved = [k for k in names if k in old and not same(energy(old, k), energy(ours, k))]
    came = sum(1 for k in moved if k in agree)
    left = sum(1 for k in moved if same(energy(old, k), energy(theirs, k)))
    print("   against %s: %d ends moved, %d came to RDKit's energy, %d left it" % (sys.argv[4], len(moved), came, left))
EOF

env "$@" ZQ_OPT_FULL_SUITE=1 "$build/bin/driver_tests" \
  --gtest_filter='OptDriverTest.DisplacedSuiteMoleculesReturnToTheReference' > "$work/suite.txt" 2>&1 || true
echo "$label: $(grep -m1 '^displaced suite' "$work/suite.txt")"
sed -n '/^off the reference/,/converged by/{/^  /p}' "$work/suite.txt"
