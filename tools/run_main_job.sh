#!/usr/bin/env bash
# Installs what the build needs, builds the programs and runs the newest engine on the shipped example job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
job=$(mktemp -d /tmp/zq_job_XXXXXX)
cp examples/water/* "$job/"
status=0
./build/bin/testengine "*PATH*$job/?NAME?water" -u -i input.cur -o output dump || status=$?
echo "--- ret_code ($job/ret_code), exit status $status"
cat "$job/ret_code"
exit "$status"
