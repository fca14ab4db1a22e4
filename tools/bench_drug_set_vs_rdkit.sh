#!/usr/bin/env bash
# MMFF94s minimisation of the drug set (mechanics/driver/tests/data/drug_set.sdf.gz, made by
# tools/make_drug_set.py) beside RDKit's, not a CI test. Two benchmarks, each as paired runs (default 5,
# ZQ_BENCH_RUNS), the two sides alternating, medians reported:
#  1. one process each: this project's library entry (driver_bench DrugSetMinimisation, "OPT MMFF94S
#     LONGVDW POSTSOLVENT=NONE OPTCYCLE=500") against RDKit's MMFF94s (Debian's python3) to the same
#     largest-gradient threshold; set-up and minimisation are timed, reading the file is not;
#  2. the builder's way: a shell loop starting one ZQMech per start (each reads its input.cur, written by
#     tools/drug_set_jobs.py; the engine's default cycle budget) against one RDKit process that reads the
#     set and minimises it; both timed as whole processes.
# Then, once: final energies start by start against RDKit's, cycles and evaluations beside RDKit's
# iterations, and every start that ends elsewhere with the lowest Hessian eigenvalue at our end point
# (tools/drug_set_compare.py). Installs python3-rdkit with apt when missing; builds a Release tree in
# build-bench (ZQ_BENCH_BUILD). The per-start table is left in <build>/drug_set_bench.txt (ZQ_BENCH_OUT.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/rdkit_bench_setup.sh

runs=${ZQ_BENCH_RUNS:-5}
set_sdf=$PWD/mechanics/driver/tests/data/drug_set.sdf.gz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target driver_bench ZQMech -j "${ZQ_BUILD_JOBS:-3}" > /dev/null
bench=$PWD/$build/bin/driver_bench
engine=$PWD/$build/bin/ZQMech

ours_library() {  # seconds of the calculation calls; extra environment as arguments
  env "$@" "$bench" --benchmark_filter=DrugSetMinimisation --benchmark_out="$work/ours.json" \
    --benchmark_out_format=json > /dev/null 2> "$work/bench.err" || { cat "$work/bench.err" >&2; exit 1; }
  /usr/bin/python3 -c '
import json, sys
b = [x for x in json.load(open(sys.argv[1]))["benchmarks"] if x.get("run_type", "iteration") == "iteration"][0]
print(b["real_time"] / 1000.0, b["tolg"], int(b["failed"]))' "$work/ours.json"
}

medians() {  # label, our times, RDKit's times
  /usr/bin/python3 - "$@" <<'EOF'
import statistics, sys
ours = statistics.median(float(v) for v in sys.argv[2].split())
theirs = statistics.median(float(v) for v in sys.argv[3].split())
print("   medians: %s %.3f s, RDKit %.3f s; RDKit time / %s time = %.2f" % (sys.argv[1], ours, theirs, sys.argv[1], theirs / ours))
EOF
}

read -r _ tolg _ < <(ours_library)
echo "== drug set: $(zcat "$set_sdf" | grep -c '^\$\$\$\$') starts, largest-gradient threshold $tolg kcal/mol/A"

echo "== 1. one process each, $runs paired runs (library entry / RDKit set-up and minimisation)"
ours=() theirs=()
for ((k = 0; k < runs; ++k)); do
  read -r t _ failed < <(ours_library)
  r=$(/usr/bin/python3 tools/rdkit_opt_timing.py --variant MMFF94s "$set_sdf" "$tolg" | sed -n 's/^total_s=//p')
  echo "   run $((k + 1)): this project $t s (failed $failed), RDKit $r s"
  ours+=("$t") theirs+=("$r")
done
medians "this project" "${ours[*]}" "${theirs[*]}"

echo "== 2. one ZQMech process per start (shell loop) against one RDKit process, $runs paired runs"
jobs=$work/jobs
/usr/bin/python3 tools/drug_set_jobs.py "$set_sdf" "$jobs" > "$work/names.txt"
loop_ours() {
  for name in $(cat "$work/names.txt"); do rm -f "$jobs/$name/output" "$jobs/$name/archive"; done
  local start end
  start=$(date +%s.%N)
  while read -r name; do
    "$engine" "*PATH*$jobs/$name/?NAME?$name" -u -i input.cur -o output > /dev/null 2>&1 || true
  done < "$work/names.txt"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
loop_theirs() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/python3 tools/rdkit_opt_timing.py --variant MMFF94s "$set_sdf" "$tolg" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
ours=() theirs=()
for ((k = 0; k < runs; ++k)); do
  t=$(loop_ours)
  r=$(loop_theirs)
  echo "   run $((k + 1)): ZQMech loop $t s, RDKit process $r s"
  ours+=("$t") theirs+=("$r")
done
bad=0
while read -r name; do
  read -r code _ < "$jobs/$name/ret_code" || code=x
  [[ $code == 0 ]] || { echo "   $name ended with $code"; bad=$((bad + 1)); }
done < "$work/names.txt"
echo "   starts not ending with 0: $bad"
medians "ZQMech loop" "${ours[*]}" "${theirs[*]}"

echo "== final energies, cycles and evaluations beside RDKit's"
ours_library ZQ_OPT_BENCH_ENERGIES="$work/ours_rows.txt" ZQ_OPT_BENCH_FINAL_SDF="$work/final.sdf" > /dev/null
ours_library ZQ_DRUG_SET="$work/final.sdf" ZQ_OPT_BENCH_KEYWORDS=FREQ ZQ_OPT_BENCH_ENERGIES="$work/freq_rows.txt" > /dev/null
/usr/bin/python3 tools/rdkit_opt_timing.py --variant MMFF94s --rows "$work/rdkit_rows.txt" --iterations \
  "$set_sdf" "$tolg" > /dev/null
/usr/bin/python3 tools/drug_set_compare.py "$work/ours_rows.txt" "$work/rdkit_rows.txt" "$work/freq_rows.txt" \
  "${ZQ_BENCH_OUT:-$build/drug_set_bench}.txt"
