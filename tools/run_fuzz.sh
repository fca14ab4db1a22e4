#!/usr/bin/env bash
# Coverage-guided fuzzing of fuzz targets with libFuzzer (clang, ASan and UBSan), each from fresh seeds: the
# seed files CTest replays for the target are copied into a scratch corpus, so what a run grows stays out of
# the repository; a crash or leak leaves its input in that folder's findings/ (keep it as a replay seed in the
# target's corpus folder once mended). Prints each target's closing figures (execs, cov, ft, corpus). Not CI.
#   tools/run_fuzz.sh SECONDS TARGET... [-- libFuzzer arguments]   (ZQ_FUZZ_BUILD: build folder, default
#   ../build-fuzz; ZQ_JOBS: parallel build jobs; ZQ_FUZZ_NO_BUILD=1: the targets are built already, as when
#   several runs share one tree). One core per target, the targets one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=$1
shift
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
build=${ZQ_FUZZ_BUILD:-$(pwd)/../build-fuzz}
if [ -z "${ZQ_FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=ON \
    -DZQ_FUZZ=ON >/dev/null
  ninja -C "$build" ${ZQ_JOBS:+-j "$ZQ_JOBS"} "${targets[@]}"
fi
for target in "${targets[@]}"; do
  work=$(mktemp -d "/tmp/zq_fuzzrun_${target}_XXXXXX")
  mkdir -p "$work/corpus" "$work/findings"
  # The seeds are the files CTest hands the target.
  ctest --test-dir "$build" -R "^${target}\$" --show-only=json-v1 | python3 -c '
import json, shutil, sys, os
test = json.load(sys.stdin)["tests"][0]
for n, f in enumerate(test["command"][1:]):
    shutil.copy(f, os.path.join(sys.argv[1], "%03d_%s" % (n, os.path.basename(f))))' "$work/corpus"
  dict=()
  found=$(find . -path "./build*" -prune -o -name "${target}.dict" -print | head -1)
  [ -n "$found" ] && dict=(-dict="$found")
  echo "== $target: $(ls "$work/corpus" | wc -l) seeds ${found:+, dictionary $found}; folder $work"
  "$build/bin/$target" "$work/corpus" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -timeout=20 -print_final_stats=1 -artifact_prefix="$work/findings/" "$@" \
      >"$work/log" 2>&1 || echo "== $target stopped with a finding: see $work/log and $work/findings"
  grep -E "^#[0-9]+[[:space:]]+(DONE|INITED)|stat::number_of_executed_units|stat::peak_rss_mb|^Done" "$work/log" || true
  echo "== corpus at the end: $(ls "$work/corpus" | wc -l) inputs"
done
