#!/usr/bin/env bash
# Installs what the build needs, builds the programs and runs ZQMech on the shipped ethanol example: an
# MMFF94 optimisation of a distorted ethanol, reported in kcal/mol.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_BUILD_TESTS=OFF
cmake --build build
job=$(mktemp -d /tmp/zq_job_XXXXXX)
cp examples/ethanol/* "$job/"
status=0
./build/bin/ZQMech "*PATH*$job/?NAME?ethanol" -u -i input.cur -o output -DPRINTLEV=2 -DDEFUNITS=KCAL || status=$?
echo "--- output ($job/output)"
cat "$job/output"
echo "--- ret_code ($job/ret_code), exit status $status"
cat "$job/ret_code"
exit "$status"
