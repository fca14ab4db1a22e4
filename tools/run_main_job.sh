#!/usr/bin/env bash
# Installs what the build needs, builds the programs and runs ZQMech on the shipped ethanol example: an
# MMFF94 optimisation of a distorted ethanol, reported in kcal/mol.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_BUILD_TESTS=OFF
cmake --build build
exec bash tools/ethanol_job.sh build
