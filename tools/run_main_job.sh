#!/usr/bin/env bash
# Installs what the build needs, builds the programs and runs ZQMech on the shipped water example: the
# MMFF94 set-up and energy of the molecule, reported in kcal/mol.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_BUILD_TESTS=OFF
cmake --build build
job=$(mktemp -d /tmp/zq_job_XXXXXX)
cp examples/water/* "$job/"
status=0
./build/bin/ZQMech "*PATH*$job/?NAME?water" -u -i input.cur -o output -DPRINTLEV=3 -DDEFUNITS=KCAL || status=$?
echo "--- output ($job/output)"
cat "$job/output"
echo "--- ret_code ($job/ret_code), exit status $status"
cat "$job/ret_code"
exit "$status"
