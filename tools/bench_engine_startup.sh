#!/usr/bin/env bash
# Start-up of ZQMech as a whole process, not a CI test: a 3-atom MMFF94 single point (water), run
# ZQ_BENCH_RUNS times (default 200, after 10 warm-up runs) with hyperfine; prints the median wall time and the
# user and system times, then the page faults and context switches per run (perf stat, when perf is installed)
# and the instruction count of one run under callgrind when valgrind is installed.
# Builds a Release tree in build-bench (ZQ_BENCH_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v hyperfine > /dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }

runs=${ZQ_BENCH_RUNS:-200}
build=${ZQ_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build "$build" --target ZQMech -j "${ZQ_BUILD_JOBS:-3}" > /dev/null
engine=$PWD/$build/bin/ZQMech
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed '1s/.*/MMFF94/' examples/water/input.cur > "$work/input.cur"  # no run keyword: a single point
job=("$engine" "*PATH*$work/?NAME?water" -u -i input.cur -o output)

"${job[@]}" > /dev/null
read -r code _ < "$work/ret_code"
[[ $code == 0 ]] || { echo "the single point ended with $code" >&2; exit 1; }

hyperfine -N -w 10 -r "$runs" --export-json "$work/startup.json" "${job[*]}" > /dev/null
/usr/bin/python3 - "$work/startup.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("3-atom single point, %d runs: median %.2f ms (user %.2f ms, system %.2f ms per run)"
      % (len(r["times"]), 1000 * r["median"], 1000 * r["user"], 1000 * r["system"]))
PY
if command -v perf > /dev/null; then
  # Firmer than times on a shared machine: page faults and context switches (waits for the disk among them).
  perf stat -x, -r 100 -e task-clock,page-faults,context-switches "${job[@]}" 2>&1 > /dev/null |
    awk -F, '{v[$3] = $1} END {printf "per run (perf stat, 100 runs): task-clock %.2f ms, %d page faults, %d context switches\n", v["task-clock"], v["page-faults"], v["context-switches"]}'
fi
if command -v valgrind > /dev/null; then
  refs=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${job[@]}" 2>&1 | sed -n 's/.*Collected : //p')
  echo "instructions of one run: $refs"
fi
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
