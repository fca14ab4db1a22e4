#!/usr/bin/env bash
# Keeps the kept texts of water after the auto analysis through the build's real engines (mechanics,
# MOPAC's PM3, psi4's HF/3-21G, properties, pruning) as the output window's fixture:
# model/shell/tests/data/output/water/. Run from the source root with a built build-test tree.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
out=model/shell/tests/data/output/water
cmake --build "$build" -j 3 --target analysis_guitests
keep=$(mktemp -d)
trap 'rm -rf "$keep"' EXIT
ZQ_KEEP_WATER_TEXTS="$keep" LSAN_OPTIONS=suppressions=$PWD/testsupport/gui/lsan.supp QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/analysis_guitests" \
  --gtest_filter='*WaterThroughTheRealEnginesFromViewMode'
rm -rf "$out"
mkdir -p "$out"
cp "$keep"/* "$out"/

ls -l "$out"
