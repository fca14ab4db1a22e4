#!/usr/bin/env bash
# Runs ZQMech of a build tree on the shipped ethanol example (an MMFF94 optimisation of a distorted ethanol,
# reported in kcal/mol) in a fresh job folder, prints the output and the RETURN file, and exits with the job's
# status.   ethanol_job.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: ethanol_job.sh BUILD_DIR}
job=$(mktemp -d /tmp/zq_job_XXXXXX)
cp examples/ethanol/* "$job/"
status=0
"$build/bin/ZQMech" "*PATH*$job/?NAME?ethanol" -u -i input.cur -o output -DPRINTLEV=2 -DDEFUNITS=KCAL || status=$?
echo "--- output ($job/output)"
cat "$job/output"
echo "--- ret_code ($job/ret_code), exit status $status"
cat "$job/ret_code"
exit "$status"
