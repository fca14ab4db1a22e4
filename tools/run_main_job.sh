#!/usr/bin/env bash
# Installs what the build needs, builds the programs and runs ZQPrune on the shipped example job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_BUILD_TESTS=OFF
cmake --build build
job=$(mktemp -d /tmp/zq_job_XXXXXX)
cp examples/prune/* "$job/"
status=0
./build/bin/ZQPrune "*PATH*$job/?NAME?example" -u -o output || status=$?
echo "--- output ($job/output)"
cat "$job/output"
echo "--- ret_code ($job/ret_code), exit status $status"
cat "$job/ret_code"
exit "$status"
