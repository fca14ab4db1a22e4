#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds with sanitizers, checks that the README's main job still
# builds and runs with the tests off, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
# The compiler cache leaves the build folder's name out of its keys, so the main job's tree below finds the
# test build's objects.
export CCACHE_NOHASHDIR=1
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON
cmake --build build-test
# The main job's configuration (tests and benchmarks off) must configure, build every target it defines and
# run the ethanol job. Built with the test build's flags, its objects come from the compiler cache the test
# build has just filled, so this costs little more than its links.
cmake -S . -B build-main-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_BUILD_TESTS=OFF
cmake --build build-main-check
bash tools/ethanol_job.sh build-main-check > build-main-check/ethanol_job.txt ||
    { cat build-main-check/ethanol_job.txt; echo "The ethanol job of the main-job build failed." >&2; exit 1; }
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
