#!/usr/bin/env bash
# The builder's in-process minimisation (ZQMin loaded by the core library) beside ZQMech on the same engine
# input, for crambin with hydrogens (mechanics/driver/tests/data/cell/1CRN_h.sdf.gz), in one Release run;
# prints both times and their ratio. Not part of CI.
#   tools/bench_minimize_inprocess.sh [build folder]   (default: ../build-rel; ZQ_JOBS limits the build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-$(pwd)/../build-rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" ${ZQ_JOBS:+-j "$ZQ_JOBS"} core_molecule_bench ZQMin ZQMech
sdf=$(mktemp --suffix=.sdf)
trap 'rm -f "$sdf"' EXIT
zcat mechanics/driver/tests/data/cell/1CRN_h.sdf.gz >"$sdf"
json="$build/minimize_bench.json"  # kept: a run takes tens of minutes
ZQ_BENCH_SDF="$sdf" ZQ_ZQMECH="$build/bin/ZQMech" ZQ_INSTALL_PATH="$build" OPENBLAS_NUM_THREADS=1 \
  "$build/bin/core_molecule_bench" --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$json" <<'PY'
import json, sys
# Names carry the fixed iteration count ("InProcess/iterations:1/real_time").
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
inproc, engine = runs["InProcess"], runs["Engine"]
print("in process %.0f ms (%d atoms, energy %.4f kcal/mol), ZQMech %.0f ms, ratio %.3f" % (
    inproc["real_time"], inproc["atoms"], inproc["energy"], engine["real_time"], inproc["real_time"] / engine["real_time"]))
PY
